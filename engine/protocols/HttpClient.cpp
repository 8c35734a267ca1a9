/*
 * Wraps one CHttpExchange as a read-only stream that delivers a response body. Open builds the
 * exchange, subscribes to its signals and starts it; JudgeHead then rules on the head, either at
 * once inside Open or later from OnHeadRead. Two traced states record how the start went and
 * whether the head was accepted or refused, and Read hands out bytes only after acceptance.
 * Failures inside Open and Read are only recorded; Failed is raised from exchange callbacks, at
 * most once until Close resets the client.
 */
#include "protocols/HttpClient.h"

#include <iterator>

#include "io/ProxyConnector.h"
#include "core/ErrorText.h"
#include "core/Trace.h"
#include "io/EventLoop.h"
#include "protocols/CookieJar.h"
#include "protocols/HttpHeaderNames.h"
#include "protocols/HttpResultCodes.h"

namespace orv {

CHttpClient::CHttpClient(CEventLoop& loop, CHttpRequest request, int64_t startOffset,
                         TStreamFactory factory, CCookieJar* jar, int64_t knownTotal,
                         THttpReuse reuse)
    : m_loop(loop),
      m_request(std::move(request)),
      m_startOffset(startOffset),
      m_factory(std::move(factory)),
      m_jar(jar),
      m_knownTotal(knownTotal),
      m_reuse(std::move(reuse)) {}

CHttpClient::~CHttpClient() { Close(); }

const CHttpResponse& CHttpClient::GetResponse() const {
    // A static empty response gives callers a valid reference before Open and after Close.
    static const CHttpResponse kEmpty;
    return m_exchange ? m_exchange->GetResponse() : kEmpty;
}

TIoResult CHttpClient::Open() {
    // Open runs only from Idle; calling it again without Close fails and leaves the error
    // untouched.
    if (m_startState != StartIdle) return IoFailed;
    SetStartState(StartStarted);
    SetError(0);
    m_exchange = std::make_unique<CHttpExchange>(m_loop, m_request, m_factory, m_jar, m_reuse);
    m_exchange->HeadRead.Subscribe(this, &CHttpClient::OnHeadRead);
    m_exchange->Failed.Subscribe(this, &CHttpClient::OnFailed);
    m_exchange->Readable.Subscribe(this, &CHttpClient::OnReadable);
    m_exchange->Writable.Subscribe(this, &CHttpClient::OnWritable);
    // IoDone means the head was read within Start. No HeadRead follows, so the head is judged
    // here, and Connected is not raised.
    switch (m_exchange->Start()) {
        case IoPending: return IoPending;
        case IoFailed: return Fail(m_exchange->GetLastError());
        case IoDone: break;
    }
    if (const int32_t code = JudgeHead(); code != 0) return Fail(code);
    SetStartState(StartAcceptedAtOnce);
    return IoDone;
}

void CHttpClient::SetStartState(TStartState state) {
    // The names are indexed by state value, so their order must follow the enum.
    static const char* const kNames[] = {"Idle", "Started", "AcceptedAtOnce"};
    TraceState("HttpClient.Start", this, m_startState, state, kNames, std::size(kNames));
    m_startState = state;
}

void CHttpClient::SetHeadState(THeadState state) {
    // Index 1 is null because no head state has that value.
    static const char* const kNames[] = {"None", nullptr, "Accepted", "Refused"};
    TraceState("HttpClient.Head", this, m_headState, state, kNames, std::size(kNames));
    m_headState = state;
}

TIoResult CHttpClient::Fail(int32_t code) {
    SetError(code);
    m_failed = true;
    return IoFailed;
}

// The exchange may be raising the signal whose listener closes this client: it ends in the
// loop's deferred phase, closed and deaf until then.
void CHttpClient::Close() {
    if (m_exchange) {
        m_exchange->Close();
        m_exchange->HeadRead.UnsubscribeAll(this);
        m_exchange->Failed.UnsubscribeAll(this);
        m_exchange->Readable.UnsubscribeAll(this);
        m_exchange->Writable.UnsubscribeAll(this);
        m_loop.DeleteLater(std::move(m_exchange));
    }
    // Resetting both states and the failure flag lets Open run again.
    SetStartState(StartIdle);
    SetHeadState(HeadNone);
    m_failed = false;
}

// The client only receives, so every write fails with nothing written.
TIoResult CHttpClient::Write(const void*, size_t, size_t& written) {
    written = 0;
    return IoFailed;
}

TIoResult CHttpClient::Read(void* buffer, size_t size, size_t& read) {
    read = 0;
    // Failure and refusal are final until Close. Before acceptance there is simply nothing to read
    // yet.
    if (m_failed || !m_exchange || m_headState == HeadRefused) return IoFailed;
    if (m_headState != HeadAccepted) return IoPending;
    const TIoResult result = m_exchange->ReadBody(buffer, size, read);
    // Only a failure is recorded, with the exchange's code; IoDone and IoPending pass through
    // unchanged.
    return result == IoFailed ? Fail(m_exchange->GetLastError()) : result;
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

int32_t CHttpClient::JudgeHead() {
    const CHttpResponse& response = m_exchange->GetResponse();
    // A non-empty Range header tells Classify that the request was ranged.
    const bool ranged = !m_request.GetHeader(http::kRange).empty();
    int32_t code = response.Classify(ranged);
    // The proxy's own answers override the code from Classify; for example, a 407 becomes
    // kErrHttpProxyLogin.
    if (m_request.IsAbsoluteForm()) code = ClassifyProxied(response, code);
    // Framing is checked only when the status was accepted.
    if (code == 0) code = CheckFraming(response);
    if (code != 0) {
        SetHeadState(HeadRefused);
        return code;
    }
    // The total is set only on acceptance; a refused head leaves it at -1.
    m_totalLength = response.GetEntityLength();
    SetHeadState(HeadAccepted);
    return 0;
}

void CHttpClient::OnHeadRead(CHttpExchange* exchange) {
    // A refusal is routed through OnFailed, so listeners receive Failed instead of Connected.
    if (const int32_t code = JudgeHead(); code != 0) return OnFailed(code, exchange);
    Connected.Raise(this);
}

// A head whose body cannot be told apart, or whose bytes would not be the ones asked for, is
// refused before a byte of its body is read.
int32_t CHttpClient::CheckFraming(const CHttpResponse& response) const {
    if (response.GetTransferFraming() == TTransferFraming::Unsupported)
        return kHttpBadTransferCoding;
    // Example: start offset 1000 with "bytes 1000-1999/5000" passes only if a known total is 5000
    // and any Content-Length is 1000.
    if (response.GetStatus() != 206) return 0;
    if (!response.HasContentRange()) return kHttpBadContentRange;
    if (response.GetRangeFirst() != m_startOffset) return kHttpRangeMismatch;
    if (m_knownTotal >= 0 && response.GetRangeTotal() != m_knownTotal) return kErrSizeChanged;
    const int64_t bodyLength = response.GetBodyLength();
    if (bodyLength >= 0 && bodyLength != response.GetRangeLength()) return kHttpBadContentRange;
    return 0;
}

void CHttpClient::OnFailed(int code, CHttpExchange*) {
    // Once failed, further failures are ignored, so listeners see a single Failed.
    if (m_failed) return;
    Fail(code);
    Failed.Raise(code, this);
}

void CHttpClient::OnReadable(CHttpExchange*) {
    // Readiness that arrives before acceptance or after a failure is not forwarded.
    if (m_headState == HeadAccepted && !m_failed) Readable.Raise(this);
}

void CHttpClient::OnWritable(CHttpExchange*) {
    if (m_headState == HeadAccepted && !m_failed) Writable.Raise(this);
}

}  // namespace orv
