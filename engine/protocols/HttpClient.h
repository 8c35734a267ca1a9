#pragma once
// CHttpClient: the protocol client of one HTTP or HTTPS connection, seen by its owner as a
// stream that delivers the response body.
//
// Use, all on the network thread:
//  1. Construct with the loop, the request (a copy is kept), the start offset of the
//     connection, the factory that builds the connection chain for the request's URL and,
//     when the download knows it, the file's total size.
//  2. Subscribe to Connected and Failed (and Readable), then Open():
//     - IoPending: the outcome comes later as Connected (the head was accepted: status 2xx,
//       and 206 when the request carried a Range) or Failed (code). Interim 1xx answers
//       before it are skipped. A 206 is accepted only with a usable Content-Range that starts
//       at the start offset, whose length matches a Content-Length, and whose total equals
//       the known total size;
//     - IoDone: the head was accepted within Open (no Connected follows);
//     - IoFailed: GetError() holds the code (no Failed follows).
//  3. Once accepted, on Connected and on each Readable call Read until it returns IoPending:
//     - IoDone with read > 0: body bytes (decoded when the request asked for a content coding
//       and the response used one);
//     - IoDone with read 0: the body ended cleanly: all "Content-Length" bytes came, the last
//       chunk of a chunked body came, all bytes of a 206's range came, a compressed stream
//       ended, or (only for a body with no length) the server closed the connection in
//       order (over TLS: with its closing record);
//     - IoFailed: the body is incomplete or unusable; GetError() holds the code, e.g.
//       kErrPeerClosed when the connection closed before the "Content-Length" bytes or the last
//       chunk came, the platform code (104) for a reset, kHttpBadChunk for broken chunk framing,
//       kHttpTlsTruncated for a TLS connection that closed without its closing record,
//       kHttpChunkExtrasTooLong for chunk extensions and trailers over 64 KiB, kErrInflate for
//       damaged compressed data. Read raises no signal itself.
//     Failed may also arrive between reads (a transport error); then stop reading.
// Failure codes of the head: kErrBufferTooSmall head (or the interim heads together) longer than
// 64 KiB, kErrPeerClosed closed before the head ended, kHttpMalformedHead malformed head,
// kHttpUnexpectedStatus to kHttpRangeIgnored the status classes (kHttpRedirect for a redirect:
// GetResponse() holds the status and Location, and BuildRedirectRequest makes the next request),
// kHttpBadTransferCoding a Transfer-Encoding other than chunked alone, kHttpSwitchingProtocols a
// 101 answer, kHttpBadContentRange a 206 without a usable Content-Range, kHttpRangeMismatch a 206
// for another offset, kErrSizeChanged a 206 with another total, kErrNoProtocolClient no chain for
// the URL, or the transport's code. A request in absolute form (sent to an HTTP proxy) fails with
// kErrHttpProxyLogin for a 407, and with kErrHttpProxyForbidden for a 403 that the proxy marked as
// its own (X-Squid-Error); any other 403 is the server's.
// Signals are raised only while the loop delivers the exchange's signals, never inside Open or
// Read; listeners may destroy the client from inside Connected, Readable and Failed.
#include <cstdint>
#include <memory>

#include "protocols/HttpExchange.h"

namespace orv {

class CHttpClient : public CStream {
public:
    enum TStartState { StartIdle = 0, StartStarted = 1, StartAcceptedAtOnce = 2 };
    enum THeadState { HeadNone = 0, HeadAccepted = 2, HeadRefused = 3 };

    // jar: the cookie store that receives the response's Set-Cookie values; none: they are
    // dropped. knownTotal: the file's size when the download knows it, else -1.
    // reuse: the pool the connection may come from and go back to (see CHttpExchange).
    CHttpClient(CEventLoop& loop, CHttpRequest request, int64_t startOffset,
                TStreamFactory factory, CCookieJar* jar = nullptr, int64_t knownTotal = -1,
                THttpReuse reuse = {});
    ~CHttpClient() override;

    TIoResult Open() override;
    void Close() override;
    TIoResult Write(const void* data, size_t length, size_t& written) override;
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    // The entity length once the head was accepted: the Content-Range total, else
    // Content-Length, else -1.
    int64_t GetTotalLength() override { return m_totalLength; }
    CEventLoop* GetLoop() override { return &m_loop; }
    // The exchange's transport: the server, or the proxy a request in absolute form goes to.
    bool GetPeerAddress(TSockAddress& out) override {
        return m_exchange != nullptr && m_exchange->GetPeerAddress(out);
    }
    bool HasOtherAddress() override {
        return m_exchange != nullptr && m_exchange->HasOtherAddress();
    }
    int32_t TimeoutError() override {
        return m_exchange != nullptr ? m_exchange->TimeoutError() : ETIMEDOUT;
    }

    const CHttpRequest& GetRequest() const { return m_request; }
    THeadState GetHeadState() const { return m_headState; }
    // The parsed head; empty until the head was read.
    const CHttpResponse& GetResponse() const;
    const CHttpExchange* GetExchange() const { return m_exchange.get(); }

private:
    // Every change of the two states goes through these (and is traced): how the start went,
    // and what became of the head.
    void SetStartState(TStartState state);
    void SetHeadState(THeadState state);
    // 0 when the head is accepted (then the total is known), else the code it is refused with.
    int32_t JudgeHead();
    // Records a failure; no signal.
    TIoResult Fail(int32_t code);
    int32_t CheckFraming(const CHttpResponse& response) const;
    void OnHeadRead(CHttpExchange*);
    void OnFailed(int code, CHttpExchange*);
    void OnReadable(CHttpExchange*);
    void OnWritable(CHttpExchange*);

    CEventLoop& m_loop;
    CHttpRequest m_request;
    int64_t m_startOffset;
    TStreamFactory m_factory;
    CCookieJar* m_jar;
    std::unique_ptr<CHttpExchange> m_exchange;
    TStartState m_startState = StartIdle;
    THeadState m_headState = HeadNone;
    int64_t m_totalLength = -1;
    bool m_failed = false;
    int64_t m_knownTotal = -1;
    THttpReuse m_reuse;
};

}  // namespace orv
