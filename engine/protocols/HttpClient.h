#pragma once
// CHttpClient: the protocol client of one HTTP or HTTPS connection, seen by its owner as a
// stream (kind kStreamHttp) that delivers the response body.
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
//       10002009 when the connection closed before the "Content-Length" bytes or the last
//       chunk came, the platform code (104) for a reset, 10003002 for broken chunk framing,
//       10003013 for a TLS connection that closed without its closing record, 10003014 for
//       chunk extensions and trailers over 64 KiB, 10006002 for damaged compressed data.
//       Read raises no signal itself.
//     Failed may also arrive between reads (a transport error); then stop reading.
// Failure codes of the head: 10001009 head (or the interim heads together) longer than
// 64 KiB, 10002009 closed before the head ended, 10003001 malformed head, 10003003-10003007
// the status classes (10003004 for a redirect: GetResponse() holds the status and Location,
// and BuildRedirectRequest makes the next request), 10003009 a Transfer-Encoding other than
// chunked alone, 10003010 a 101 answer, 10003011 a 206 without a usable Content-Range,
// 10003012 a 206 for another offset, 10001013 a 206 with another total, 10001012 no chain
// for the URL, or the transport's code. A request in absolute form (sent to an HTTP proxy)
// fails with 10005026 for a 407, and with 10005025 for a 403 that the proxy marked as its own
// (X-Squid-Error); any other 403 is the server's.
// Listeners may destroy the client from inside Connected, Readable and Failed.
#include <cstdint>
#include <memory>

#include "protocols/HttpExchange.h"

namespace orv {

class CHttpClient : public CStream {
public:
    enum TStartState { StartIdle = 0, StartStarted = 1, StartAcceptedAtOnce = 2 };
    enum THeadState { HeadNone = 0, HeadAccepted = 2, HeadRefused = 3 };

    // jar: the cookie store that receives the response's Set-Cookie values; none means the
    // engine-wide store. knownTotal: the file's size when the download knows it, else -1.
    CHttpClient(CEventLoop& loop, CHttpRequest request, int64_t startOffset,
                TStreamFactory factory, CCookieJar* jar = nullptr, int64_t knownTotal = -1);
    ~CHttpClient() override;

    TIoResult Open() override;
    void Close() override;
    TIoResult Write(const void* data, size_t length, size_t& written) override;
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    int GetKind() override { return kStreamHttp; }
    int Seek(int64_t, int) override { return 1; }
    int Flush() override { return 0; }
    // The entity length once the head was accepted: the Content-Range total, else
    // Content-Length, else -1.
    int64_t GetTotalLength() override { return m_totalLength; }
    CEventLoop* GetLoop() override { return &m_loop; }

    const CHttpRequest& GetRequest() const { return m_request; }
    int64_t GetStartOffset() const { return m_startOffset; }
    TStartState GetStartState() const { return m_startState; }
    THeadState GetHeadState() const { return m_headState; }
    // The parsed head; empty until the head was read.
    const CHttpResponse& GetResponse() const;
    const CHttpExchange* GetExchange() const { return m_exchange.get(); }

private:
    void Start();
    void Record(int32_t code) { SetError(code); }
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
    bool m_inStart = false;  // signals raised inside Open become its result instead
    bool m_failed = false;
    int64_t m_knownTotal = -1;
};

}  // namespace orv
