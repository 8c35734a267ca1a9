#pragma once
// CHttpExchange: the network half of one HTTP transfer. It builds the connection chain, sends
// the request, reads the response head (at most kMaxHead bytes, ended by an empty line),
// skips interim 1xx heads (together at most kMaxHead bytes more), parses the final one, feeds
// its cookies to the cookie store and stacks the body decoders the response needs.
// CHttpClient drives it and classifies the head.
//
// Signals (raised only while the loop delivers the transport's signals, never inside Start or
// ReadBody, each as the last thing the exchange does):
//  - HeadRead: the head was read and parsed (GetResponse); the body can be read;
//  - Readable / Writable: the transport's readiness once the head was read;
//  - Failed (code): the exchange stopped; code is also GetLastError().
//
// With a pool (THttpReuse), a request without a body first takes an idle connection kept
// under the key; should that one fail before a byte of the head came back (the server closed
// it meanwhile), the exchange goes on once over a new connection, unseen by its owner. Close
// puts the connection back when the request asked for keep-alive, the server granted it and
// the body ended cleanly by its framing (a remainder of up to kMaxDrain bytes that is already
// there is read and dropped first).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "io/ByteBuffer.h"
#include "io/Stream.h"
#include "protocols/HttpRequest.h"
#include "protocols/HttpResponse.h"

namespace orv {

class CCookieJar;
class CHttpConnectionPool;

// Where an exchange may take an idle connection from and put it back, and under which key
// (see CHttpConnectionPool). No pool: every exchange opens and closes its own.
struct THttpReuse {
    CHttpConnectionPool* pool = nullptr;
    std::string key;
};

// Builds the connection chain for a request URL: socket, proxy connector, TLS for https,
// speed limiter. None when no chain can be made.
using TStreamFactory = std::function<std::unique_ptr<CStream>(CEventLoop& loop, const CUrl& url)>;

class CHttpExchange {
public:
    enum TPhase { PhaseIdle = 0, PhaseConnecting = 1, PhaseConnected = 2, PhaseSending = 3,
                  PhaseReadingHead = 4, PhaseHeadRead = 5 };
    // Real servers send large cookie and security fields; more than this is refused.
    static constexpr size_t kMaxHead = 64 * 1024;
    // The most body bytes Close reads and drops to keep a connection for the next request.
    static constexpr size_t kMaxDrain = 64 * 1024;

    // jar: where Set-Cookie values go; none: they are dropped.
    CHttpExchange(CEventLoop& loop, const CHttpRequest& request, TStreamFactory factory,
                  CCookieJar* jar, THttpReuse reuse = {});
    ~CHttpExchange();
    CHttpExchange(const CHttpExchange&) = delete;
    CHttpExchange& operator=(const CHttpExchange&) = delete;

    // Builds and opens the transport and goes as far as it can without waiting: IoPending (the
    // outcome comes as HeadRead or Failed), IoDone (the head was read at once; no HeadRead),
    // IoFailed (GetLastError; no Failed).
    TIoResult Start();
    // The body, once the head was read: through the decoders when there are any.
    TIoResult ReadBody(void* buffer, size_t size, size_t& read);
    // Releases the decoders (outermost first), then the transport: into the pool when it
    // can carry another request, else closed.
    void Close();
    // Whether the request went over a connection taken from the pool.
    bool IsReused() const { return m_reused; }
    // The transport's, while there is one (see CStream).
    bool GetPeerAddress(TSockAddress& out) {
        return m_transport != nullptr && m_transport->GetPeerAddress(out);
    }
    bool HasOtherAddress() { return m_transport != nullptr && m_transport->HasOtherAddress(); }
    int32_t TimeoutError() { return m_transport ? m_transport->TimeoutError() : ETIMEDOUT; }

    TPhase GetPhase() const { return m_phase; }
    const CHttpResponse& GetResponse() const { return m_response; }
    int32_t GetLastError() const { return m_lastError; }
    // Whether a chunked decoder / a content decoder was stacked on the transport.
    bool IsChunkedBody() const { return m_chunked != nullptr; }
    bool IsDecodedBody() const { return m_decoder != nullptr; }

    TSignal<CHttpExchange*> HeadRead;
    TSignal<CHttpExchange*> Readable;
    TSignal<CHttpExchange*> Writable;
    TSignal<int, CHttpExchange*> Failed;

private:
    // Every change of m_phase goes through here (and is traced).
    void SetPhase(TPhase phase);
    // The steps return what the exchange as a whole got to: IoDone once the head is read.
    TIoResult Fail(int32_t code);
    TIoResult FailFromTransport();
    // Builds and opens a new transport.
    TIoResult Connect();
    // A pooled connection failed before any of the head came: drop it, go on over a new one.
    bool MayRetryFresh() const;
    TIoResult RetryFresh();
    // Whether the transport may go back to the pool (may read and drop a small remainder).
    bool Reusable();
    bool FinishBody();
    TIoResult Send();
    TIoResult ContinueSend();
    TIoResult ReadHead();
    TIoResult ContinueHead();
    TIoResult ProcessHead(size_t length, bool parsed);
    // Raises HeadRead or Failed for a step the loop's delivery made; the caller's last act.
    void Report(TIoResult result);
    void StoreCookies();
    void StackDecoders();
    bool WantsContentDecoding() const;

    void OnTransportConnected(CStream*);
    void OnTransportReadable(CStream*);
    void OnTransportWritable(CStream*);
    void OnTransportFailed(int code, CStream*);

    CEventLoop& m_loop;
    CHttpRequest m_request;
    TStreamFactory m_factory;
    CCookieJar* m_jar;
    bool m_tls;
    TPhase m_phase = PhaseIdle;
    std::unique_ptr<CStream> m_transport;
    CByteBuffer m_bodyStart;             // the head's buffer, read up to the body's start
    std::unique_ptr<CStream> m_prefix;   // hands out m_bodyStart before the transport
    std::unique_ptr<CStream> m_length;   // Content-Length delimiter, when the head gave one
    std::unique_ptr<CStream> m_chunked;  // chunked decoder
    std::unique_ptr<CStream> m_decoder;  // content decoder
    std::unique_ptr<CStream> m_rangeBound;  // a 206 body without a length ends with its range
    CStream* m_body = nullptr;           // the outermost of the above, or the transport
    CHttpResponse m_response;
    CByteBuffer m_buffer{0, true};
    int32_t m_lastError = 0;
    size_t m_interimBytes = 0;     // of the 1xx heads skipped so far
    bool m_closeDelimited = false; // the body ends only when the server closes
    THttpReuse m_reuse;
    bool m_reused = false;         // the transport came from the pool
    bool m_broken = false;         // a failure happened: the connection's state is unknown
};

}  // namespace orv
