#include "protocols/HttpExchange.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/ErrorText.h"
#include "core/Trace.h"
#include "io/EventLoop.h"
#include "io/StreamLayer.h"
#include "protocols/ChunkedDecoder.h"
#include "protocols/ContentDecoder.h"
#include "protocols/ContentLengthStream.h"
#include "protocols/CookieJar.h"
#include "protocols/HttpConnectionPool.h"
#include "protocols/HttpHeaderNames.h"
#include "protocols/HttpResultCodes.h"
#include "protocols/PrefixStream.h"
#include "protocols/ProtocolText.h"

namespace orv {

CHttpExchange::CHttpExchange(CEventLoop& loop, const CHttpRequest& request,
                             TStreamFactory factory, CCookieJar* jar, THttpReuse reuse)
    : m_loop(loop),
      m_request(request),
      m_factory(std::move(factory)),
      m_jar(jar),
      m_tls(request.GetUrl().Scheme == SchemeHttps),
      m_reuse(std::move(reuse)) {}

CHttpExchange::~CHttpExchange() { Close(); }

void CHttpExchange::Close() {
    const bool keep = m_transport && Reusable();
    m_body = nullptr;
    m_decoder.reset();
    m_rangeBound.reset();
    m_chunked.reset();
    m_length.reset();
    m_prefix.reset();
    if (m_transport) {
        // The transport may be raising the signal that led here; it ends after the dispatch.
        UnsubscribeInner(*m_transport, this);
        if (keep) {
            m_reuse.pool->Put(m_reuse.key, std::move(m_transport));
            return;
        }
        m_transport->Close();
        m_loop.DeleteLater(std::move(m_transport));
    }
}

namespace {

// Whether a Connection field (any case, any number of them) lists token.
bool HasConnectionToken(const THttpFields& fields, std::string_view token) {
    for (const auto& [name, value] : fields) {
        if (!EqualsNoCase(name, http::kConnection)) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const size_t comma = std::min(rest.find(','), rest.size());
            if (EqualsNoCase(Trim(rest.substr(0, comma)), token)) return true;
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
    }
    return false;
}

bool AsksToClose(const CHttpRequest::THeaders& headers) {
    for (const auto& [name, value] : headers) {
        if (!EqualsNoCase(name, http::kConnection)) continue;
        THttpFields field{{name, value}};
        if (!HasConnectionToken(field, "keep-alive")) return true;
    }
    return false;
}

}  // namespace

// HTTP/1.1 keeps a connection open unless either side says "close"; HTTP/1.0 only when the
// server says "keep-alive" (RFC 9112 9.3). The body must have ended by its own framing, so
// the next response starts at the next byte.
bool CHttpExchange::Reusable() {
    if (m_reuse.pool == nullptr || m_broken || m_phase != PhaseHeadRead) return false;
    if (m_response.GetStatus() < 200 || AsksToClose(m_request.GetHeaders())) return false;
    const std::string& head = m_response.GetHeadText();
    const THttpFields& fields = m_response.GetFields();
    if (head.compare(0, 9, "HTTP/1.1 ") == 0) {
        if (HasConnectionToken(fields, "close")) return false;
    } else if (head.compare(0, 9, "HTTP/1.0 ") != 0 ||
               !HasConnectionToken(fields, "keep-alive")) {
        return false;
    }
    if (!FinishBody()) return false;
    // Bytes after the body (a chunked decoder reads ahead) are no answer to any request.
    auto* chunked = static_cast<CChunkedDecoder*>(m_chunked.get());
    if (chunked != nullptr && chunked->Buffered() > 0) return false;
    auto* prefix = static_cast<CPrefixStream*>(m_prefix.get());
    return prefix == nullptr || prefix->Left() == 0;
}

// Reads what is left of the body by its framing, up to kMaxDrain bytes that are there now.
bool CHttpExchange::FinishBody() {
    auto* chunked = static_cast<CChunkedDecoder*>(m_chunked.get());
    auto* length = static_cast<CContentLengthStream*>(m_length.get());
    CStream* framing = chunked != nullptr ? static_cast<CStream*>(chunked) : length;
    if (framing == nullptr) return false;
    const auto ended = [&] {
        return chunked != nullptr ? chunked->GetState() == CChunkedDecoder::StateDone
                                  : length->Left() == 0;
    };
    std::array<char, 16 * 1024> scratch;
    size_t drained = 0;
    while (!ended() && drained < kMaxDrain) {
        size_t got = 0;
        const size_t want = std::min(scratch.size(), kMaxDrain - drained);
        if (framing->Read(scratch.data(), want, got) != IoDone || got == 0) break;
        drained += got;
    }
    return ended();
}

void CHttpExchange::SetPhase(TPhase phase) {
    static const char* const kNames[] = {"Idle",    "Connecting",  "Connected",
                                         "Sending", "ReadingHead", "HeadRead"};
    TraceState("HttpExchange", this, m_phase, phase, kNames, std::size(kNames));
    m_phase = phase;
}

TIoResult CHttpExchange::Fail(int32_t code) {
    m_lastError = code;
    m_broken = true;
    return IoFailed;
}

TIoResult CHttpExchange::FailFromTransport() {
    if (MayRetryFresh()) return RetryFresh();
    const int32_t code = m_transport->GetError();
    return Fail(code != 0 ? code : kErrPeerClosed);
}

void CHttpExchange::Report(TIoResult result) {
    if (result == IoDone)
        HeadRead.Raise(this);
    else if (result == IoFailed)
        Failed.Raise(m_lastError, this);
}

// A request with a body is never sent over a kept connection: should that fail before the
// answer, sending it again might repeat what it did on the server.
TIoResult CHttpExchange::Start() {
    SetPhase(PhaseConnecting);
    if (m_reuse.pool != nullptr && m_request.GetMethod() != 1 && m_request.GetBody().empty()) {
        m_transport = m_reuse.pool->Take(m_reuse.key);
        if (m_transport) {
            m_reused = true;
            SubscribeInner(*m_transport, this, &CHttpExchange::OnTransportConnected,
                           &CHttpExchange::OnTransportReadable,
                           &CHttpExchange::OnTransportWritable, &CHttpExchange::OnTransportFailed);
            SetPhase(PhaseConnected);
            return Send();
        }
    }
    return Connect();
}

bool CHttpExchange::MayRetryFresh() const {
    if (!m_reused || !m_transport) return false;
    if (m_phase == PhaseSending) return true;
    return m_phase == PhaseReadingHead && m_buffer.Unread() == 0 && m_interimBytes == 0;
}

TIoResult CHttpExchange::RetryFresh() {
    m_reused = false;
    UnsubscribeInner(*m_transport, this);
    m_transport->Close();
    m_loop.DeleteLater(std::move(m_transport));
    m_buffer = CByteBuffer(0, true);
    SetPhase(PhaseConnecting);
    return Connect();
}

TIoResult CHttpExchange::Connect() {
    if (m_factory) m_transport = m_factory(m_loop, m_request.GetUrl());
    if (!m_transport) return Fail(kErrNoProtocolClient);
    SubscribeInner(*m_transport, this, &CHttpExchange::OnTransportConnected,
                   &CHttpExchange::OnTransportReadable, &CHttpExchange::OnTransportWritable,
                   &CHttpExchange::OnTransportFailed);
    const TIoResult result = m_transport->Open();
    if (result == IoFailed) return FailFromTransport();
    if (result == IoPending) return IoPending;
    SetPhase(PhaseConnected);
    return Send();
}

TIoResult CHttpExchange::Send() {
    SetPhase(PhaseSending);
    const std::string bytes = m_request.Serialize();
    m_buffer = CByteBuffer(0, true);
    m_buffer.Append(bytes.data(), bytes.size());
    return ContinueSend();
}

TIoResult CHttpExchange::ContinueSend() {
    const TIoResult result = FlushBuffer(m_buffer, *m_transport);
    if (result == IoFailed) return FailFromTransport();
    if (result == IoPending) return IoPending;
    return ReadHead();
}

static_assert(CHttpExchange::kMaxHead == CByteBuffer::kRecycledSize,
              "the head buffer is the size the byte buffers recycle");

TIoResult CHttpExchange::ReadHead() {
    SetPhase(PhaseReadingHead);
    m_buffer = CByteBuffer(kMaxHead);
    return ContinueHead();
}

// In large pieces: the bytes after the head are the start of the body, kept for it. Interim
// answers (100 Continue, 102, 103 Early Hints) are read and dropped, also when several come in
// one piece; the final head follows them.
TIoResult CHttpExchange::ContinueHead() {
    for (;;) {
        size_t length = 0;
        const TIoResult result =
            ReadThrough(m_buffer, *m_transport, "\r\n\r\n", "\n\n", length);
        if (result == IoFailed) return FailFromTransport();
        if (result != IoDone) return IoPending;
        const bool parsed = m_response.Parse(m_buffer.View().substr(0, length));
        if (!parsed || !m_response.IsInterim()) return ProcessHead(length, parsed);
        // Their fields say nothing about the final answer (its cookies included).
        m_interimBytes += length;
        if (m_interimBytes > kMaxHead) return Fail(kErrBufferTooSmall);
        m_buffer.Consume(length);
    }
}

TIoResult CHttpExchange::ProcessHead(size_t length, bool parsed) {
    SetPhase(PhaseHeadRead);
    m_buffer.Consume(length);
    if (m_buffer.Unread() > 0)
        m_bodyStart = std::move(m_buffer);  // leaves m_buffer empty
    else
        m_buffer.Reset(0);
    if (!parsed) return Fail(kHttpMalformedHead);
    StoreCookies();
    StackDecoders();
    return IoDone;
}

void CHttpExchange::StoreCookies() {
    if (m_jar == nullptr) return;
    m_jar->SetCookies(m_request.GetUrl().Text, m_response.GetSetCookies());
}

bool CHttpExchange::WantsContentDecoding() const {
    const std::string accepted = m_request.GetHeader(http::kAcceptEncoding);
    const bool accepts = accepted.find("gzip") != std::string::npos ||
                         accepted.find("deflate") != std::string::npos;
    return accepts && m_response.HasField(http::kContentEncoding);
}

// The framing decides where the body ends (RFC 9112 6.3): a Transfer-Encoding wins over any
// Content-Length; a body that carries a range never reaches past the range's last byte, so
// bytes the server did not place cannot land in the file.
void CHttpExchange::StackDecoders() {
    m_body = m_transport.get();
    if (m_bodyStart.Unread() > 0) {
        m_prefix = std::make_unique<CPrefixStream>(*m_body, std::move(m_bodyStart));
        m_body = m_prefix.get();
    }
    const int64_t length = m_response.GetBodyLength();
    if (length >= 0) {
        m_length = std::make_unique<CContentLengthStream>(*m_body, length);
        m_body = m_length.get();
    } else if (m_response.IsChunked()) {
        m_chunked = std::make_unique<CChunkedDecoder>(*m_body);
        m_body = m_chunked.get();
    }
    if (length < 0 && m_response.GetStatus() == 206 && m_response.HasContentRange()) {
        m_rangeBound = std::make_unique<CContentLengthStream>(*m_body, m_response.GetRangeLength());
        m_body = m_rangeBound.get();
    }
    m_closeDelimited = !m_length && !m_chunked && !m_rangeBound;
    if (!WantsContentDecoding()) return;
    const std::string coding = ToLowerAscii(Trim(m_response.GetField(http::kContentEncoding)));
    if (coding == "gzip" || coding == "x-gzip")
        m_decoder = std::make_unique<CContentDecoder>(*m_body, CContentDecoder::ModeGzip);
    else if (coding == "deflate")
        m_decoder = std::make_unique<CContentDecoder>(*m_body, CContentDecoder::ModeDeflate);
    if (m_decoder) m_body = m_decoder.get();
}

TIoResult CHttpExchange::ReadBody(void* buffer, size_t size, size_t& read) {
    read = 0;
    if (m_body == nullptr) return IoFailed;
    const TIoResult result = m_body->Read(buffer, size, read);
    if (result == IoFailed) {
        m_broken = true;
        const int32_t code = m_body->GetError();
        m_lastError = code != 0 ? code : kErrPeerClosed;
        // Only the closing record tells the end of such a body from an attacker's cut.
        if (m_tls && m_closeDelimited && m_lastError == kErrPeerClosed)
            m_lastError = kHttpTlsTruncated;
    }
    return result;
}

void CHttpExchange::OnTransportConnected(CStream*) {
    if (m_phase != PhaseConnecting) return;
    SetPhase(PhaseConnected);
    Report(Send());
}

void CHttpExchange::OnTransportReadable(CStream*) {
    if (m_phase == PhaseReadingHead) return Report(ContinueHead());
    if (m_phase == PhaseHeadRead && m_body != nullptr) Readable.Raise(this);
}

void CHttpExchange::OnTransportWritable(CStream*) {
    if (m_phase == PhaseSending) return Report(ContinueSend());
    if (m_phase == PhaseHeadRead && m_body != nullptr) Writable.Raise(this);
}

void CHttpExchange::OnTransportFailed(int code, CStream*) {
    if (MayRetryFresh()) return Report(RetryFresh());
    Report(Fail(code != 0 ? code : kErrPeerClosed));
}

}  // namespace orv
