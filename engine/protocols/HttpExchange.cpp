#include "protocols/HttpExchange.h"

#include "core/ErrorText.h"
#include "protocols/ChunkedDecoder.h"
#include "protocols/ContentDecoder.h"
#include "protocols/ContentLengthStream.h"
#include "protocols/CookieJar.h"
#include "protocols/HttpHeaderNames.h"
#include "protocols/HttpResultCodes.h"
#include "protocols/PrefixStream.h"

namespace orv {

CHttpExchange::CHttpExchange(CEventLoop& loop, const CHttpRequest& request,
                             TStreamFactory factory, CCookieJar* jar)
    : m_loop(loop),
      m_request(request),
      m_factory(std::move(factory)),
      m_jar(jar),
      m_tls(request.GetUrl().Scheme == SchemeHttps) {}

CHttpExchange::~CHttpExchange() { Close(); }

void CHttpExchange::Close() {
    m_body = nullptr;
    m_decoder.reset();
    m_chunked.reset();
    m_length.reset();
    m_prefix.reset();
    if (m_transport) {
        m_transport->Connected.UnsubscribeAll(this);
        m_transport->Readable.UnsubscribeAll(this);
        m_transport->Writable.UnsubscribeAll(this);
        m_transport->Failed.UnsubscribeAll(this);
        m_transport->Close();
        m_transport.reset();
    }
}

void CHttpExchange::Fail(int32_t code) {
    m_lastError = code;
    Failed.Raise(code, this);
}

void CHttpExchange::FailFromTransport() {
    const int32_t code = m_transport->GetError();
    Fail(code != 0 ? code : kErrPeerClosed);
}

void CHttpExchange::Start() {
    SetPhase(PhaseConnecting);
    if (m_factory) m_transport = m_factory(m_loop, m_request.GetUrl());
    if (!m_transport) return Fail(kErrNoProtocolClient);
    m_transport->Connected.Subscribe(this, &CHttpExchange::OnTransportConnected);
    m_transport->Readable.Subscribe(this, &CHttpExchange::OnTransportReadable);
    m_transport->Writable.Subscribe(this, &CHttpExchange::OnTransportWritable);
    m_transport->Failed.Subscribe(this, &CHttpExchange::OnTransportFailed);
    const TIoResult result = m_transport->Open();
    if (result == IoFailed) return FailFromTransport();
    if (result == IoDone) {
        SetPhase(PhaseConnected);
        Send();
    }
}

void CHttpExchange::Send() {
    SetPhase(PhaseSending);
    const std::string bytes = m_request.Serialize();
    m_buffer = CByteBuffer(0, true);
    m_buffer.Append(bytes.data(), bytes.size());
    ContinueSend();
}

void CHttpExchange::ContinueSend() {
    const TIoResult result = FlushBuffer(m_buffer, *m_transport);
    if (result == IoFailed) return FailFromTransport();
    if (result == IoDone) ReadHead();
}

void CHttpExchange::ReadHead() {
    SetPhase(PhaseReadingHead);
    m_buffer = CByteBuffer(kMaxHead);
    ContinueHead();
}

// In large pieces: the bytes after the head are the start of the body, kept for it.
void CHttpExchange::ContinueHead() {
    size_t length = 0;
    const TIoResult result = ReadThrough(m_buffer, *m_transport, "\r\n\r\n", "\n\n", length);
    if (result == IoFailed) return FailFromTransport();
    if (result == IoDone) ProcessHead(length);
}

void CHttpExchange::ProcessHead(size_t length) {
    SetPhase(PhaseHeadRead);
    const bool parsed = m_response.Parse(m_buffer.View().substr(0, length));
    m_bodyStart.assign(m_buffer.View().substr(length));
    m_buffer.Reset(0);
    if (!parsed) return Fail(kHttpMalformedHead);
    StoreCookies();
    StackDecoders();
    HeadRead.Raise(this);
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

void CHttpExchange::StackDecoders() {
    m_body = m_transport.get();
    if (!m_bodyStart.empty()) {
        m_prefix = std::make_unique<CPrefixStream>(*m_body, std::move(m_bodyStart));
        m_body = m_prefix.get();
    }
    if (!m_response.HasField(http::kTransferEncoding) && m_response.GetContentLength() >= 0) {
        m_length = std::make_unique<CContentLengthStream>(*m_body, m_response.GetContentLength());
        m_body = m_length.get();
    }
    if (m_response.GetField(http::kTransferEncoding) == http::kChunked) {
        m_chunked = std::make_unique<CChunkedDecoder>(*m_body);
        m_body = m_chunked.get();
    }
    if (!WantsContentDecoding()) return;
    const std::string coding = m_response.GetField(http::kContentEncoding);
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
        const int32_t code = m_body->GetError();
        m_lastError = code != 0 ? code : kErrPeerClosed;
    }
    return result;
}

void CHttpExchange::OnTransportConnected(CStream*) {
    if (m_phase != PhaseConnecting) return;
    SetPhase(PhaseConnected);
    Send();
}

void CHttpExchange::OnTransportReadable(CStream*) {
    if (m_phase == PhaseReadingHead) return ContinueHead();
    if (m_phase == PhaseHeadRead && m_body != nullptr) Readable.Raise(this);
}

void CHttpExchange::OnTransportWritable(CStream*) {
    if (m_phase == PhaseSending) return ContinueSend();
    if (m_phase == PhaseHeadRead && m_body != nullptr) Writable.Raise(this);
}

void CHttpExchange::OnTransportFailed(int code, CStream*) {
    Fail(code != 0 ? code : kErrPeerClosed);
}

}  // namespace orv
