#include "protocols/HttpClient.h"

#include "io/ProxyConnector.h"
#include "core/ErrorText.h"
#include "protocols/CookieJar.h"
#include "protocols/HttpHeaderNames.h"
#include "protocols/HttpResultCodes.h"

namespace orv {

CHttpClient::CHttpClient(CEventLoop& loop, CHttpRequest request, int64_t startOffset,
                         TStreamFactory factory, CCookieJar* jar, int64_t knownTotal)
    : m_loop(loop),
      m_request(std::move(request)),
      m_startOffset(startOffset),
      m_factory(std::move(factory)),
      m_jar(jar != nullptr ? jar : &CookieJar()),
      m_knownTotal(knownTotal) {}

CHttpClient::~CHttpClient() { Close(); }

const CHttpResponse& CHttpClient::GetResponse() const {
    static const CHttpResponse kEmpty;
    return m_exchange ? m_exchange->GetResponse() : kEmpty;
}

TIoResult CHttpClient::Open() {
    if (m_startState != StartIdle) return IoFailed;
    Start();
    if (m_failed) return IoFailed;
    if (m_headState == HeadAccepted) {
        m_startState = StartAcceptedAtOnce;
        return IoDone;
    }
    return IoPending;
}

void CHttpClient::Start() {
    m_startState = StartStarted;
    SetError(0);
    m_exchange = std::make_unique<CHttpExchange>(m_loop, m_request, m_factory, m_jar);
    m_exchange->HeadRead.Subscribe(this, &CHttpClient::OnHeadRead);
    m_exchange->Failed.Subscribe(this, &CHttpClient::OnFailed);
    m_exchange->Readable.Subscribe(this, &CHttpClient::OnReadable);
    m_exchange->Writable.Subscribe(this, &CHttpClient::OnWritable);
    m_inStart = true;
    m_exchange->Start();
    m_inStart = false;
}

void CHttpClient::Close() {
    m_exchange.reset();
    m_startState = StartIdle;
    m_headState = HeadNone;
    m_failed = false;
}

TIoResult CHttpClient::Write(const void*, size_t, size_t& written) {
    written = 0;
    return IoFailed;
}

TIoResult CHttpClient::Read(void* buffer, size_t size, size_t& read) {
    read = 0;
    if (m_failed || !m_exchange || m_headState == HeadRefused) return IoFailed;
    if (m_headState != HeadAccepted) return IoPending;
    const TIoResult result = m_exchange->ReadBody(buffer, size, read);
    if (result == IoFailed) {
        Record(m_exchange->GetLastError());
        m_failed = true;
    }
    return result;
}

namespace {

// A request in absolute form went to an HTTP proxy, which answers for itself with 407 (no
// origin server sends that). A 403 may be the origin's, passed on; it counts as the proxy's
// only when the proxy marked the answer as its own (squid's X-Squid-Error field).
int32_t ClassifyProxied(const CHttpResponse& response, int32_t code) {
    if (response.GetStatus() == 407) return kErrHttpProxyLogin;
    if (response.GetStatus() == 403 && response.HasField("X-Squid-Error"))
        return kErrHttpProxyForbidden;
    return code;
}

}  // namespace

void CHttpClient::OnHeadRead(CHttpExchange* exchange) {
    const CHttpResponse& response = exchange->GetResponse();
    const bool ranged = !m_request.GetHeader(http::kRange).empty();
    int32_t code = response.Classify(ranged);
    if (m_request.IsAbsoluteForm()) code = ClassifyProxied(response, code);
    if (code == 0) code = CheckFraming(response);
    if (code != 0) {
        m_headState = HeadRefused;
        return OnFailed(code, exchange);
    }
    m_totalLength = response.GetEntityLength();
    m_headState = HeadAccepted;
    if (!m_inStart) Connected.Raise(this);
}

// A head whose body cannot be told apart, or whose bytes would not be the ones asked for, is
// refused before a byte of its body is read.
int32_t CHttpClient::CheckFraming(const CHttpResponse& response) const {
    if (response.GetTransferFraming() == TTransferFraming::Unsupported)
        return kHttpBadTransferCoding;
    if (response.GetStatus() != 206) return 0;
    if (!response.HasContentRange()) return kHttpBadContentRange;
    if (response.GetRangeFirst() != m_startOffset) return kHttpRangeMismatch;
    if (m_knownTotal >= 0 && response.GetRangeTotal() != m_knownTotal) return kErrSizeChanged;
    const int64_t bodyLength = response.GetBodyLength();
    if (bodyLength >= 0 && bodyLength != response.GetRangeLength()) return kHttpBadContentRange;
    return 0;
}

void CHttpClient::OnFailed(int code, CHttpExchange*) {
    if (m_failed) return;
    Record(code);
    m_failed = true;
    if (!m_inStart) Failed.Raise(code, this);
}

void CHttpClient::OnReadable(CHttpExchange*) {
    if (m_headState == HeadAccepted && !m_failed) Readable.Raise(this);
}

void CHttpClient::OnWritable(CHttpExchange*) {
    if (m_headState == HeadAccepted && !m_failed) Writable.Raise(this);
}

}  // namespace orv
