#include "io/HttpConnectConnector.h"

#include <algorithm>

#include "io/HttpHead.h"

namespace orv {

namespace {

bool IsSafeHostText(const std::string& host) {
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

// A 2xx to CONNECT has no content (RFC 9110 9.3.6): everything after its head belongs to the
// tunnel. A proxy that announces a body anyway is confused about what it answered, and its
// body would reach the layer above as if the server had sent it. "Content-Length: 0", which
// some proxies send, announces nothing.
bool AnnouncesBody(const CHttpHead& head) {
    if (head.HasField("Transfer-Encoding")) return true;
    return head.HasContentLength() && head.GetContentLength() != 0;
}

}  // namespace

std::string ComposeConnectRequest(const TSockAddress& target, const std::string& user,
                                  const std::string& password) {
    if (!IsSafeHostText(target.host)) return {};
    // An IPv6 address is written in brackets, as in a URL (RFC 9110 7.2, RFC 3986 3.2.2).
    const std::string host = target.IsIpv6() ? "[" + target.host + "]" : target.host;
    const std::string authority = host + ":" + std::to_string(target.port);
    std::string text = "CONNECT " + authority + " HTTP/1.1\r\n";
    text += "Host: " + authority + "\r\n";
    if (!user.empty() || !password.empty())
        text += "Proxy-Authorization: " + BasicCredentials(user, password) + "\r\n";
    text += "Accept: */*\r\n";
    text += "Proxy-Connection: Keep-Alive\r\n";
    text += "Content-length: 0\r\n";
    text += "\r\n";
    return text;
}

CHttpConnectConnector::CHttpConnectConnector(std::unique_ptr<CStream> inner,
                                             const TSockAddress& proxy,
                                             const TSockAddress& target, std::string user,
                                             std::string password)
    : CProxyConnector(std::move(inner), proxy, target),
      m_user(std::move(user)),
      m_password(std::move(password)) {}

CProxyConnector::TPhase CHttpConnectConnector::PhaseOf(int state) const {
    switch (state) {
        case StateSendingRequest: return PhaseSending;
        case StateReadingResponse: return PhaseReading;
        case StateEstablished: return PhaseEstablished;
        case StateFailed: return PhaseFailed;
        default: return PhaseConnecting;
    }
}

TIoResult CHttpConnectConnector::StartHandshake() {
    BeginSend(StateSendingRequest);
    if (!BuildRequest()) return Fail(kErrHttpProxySend);
    return SendStep(kErrHttpProxySend, StateReadingResponse, kProxyBufferSize);
}

TIoResult CHttpConnectConnector::ContinueHandshake() {
    switch (GetState()) {
        case StateSendingRequest:
            return SendStep(kErrHttpProxySend, StateReadingResponse, kProxyBufferSize);
        case StateReadingResponse: return ReadResponse();
        default: return IoPending;
    }
}

bool CHttpConnectConnector::BuildRequest() {
    const std::string request = ComposeConnectRequest(Endpoint(), m_user, m_password);
    return !request.empty() && AppendBytes(m_send, request);
}

// One byte at a time, so the first bytes from the target after the head stay in the socket
// for the layer above.
TIoResult CHttpConnectConnector::ReadResponse() {
    const TIoResult result = ReadUntil(m_receive, Inner(), "\n\n", "\r\n\r\n");
    if (result != IoDone) return ReadOutcome(result, kErrHttpProxyRead);
    CHttpHead head;
    if (!head.ParseHead(m_receive.View())) return Fail(kErrHttpProxyBadHead);
    const int32_t status = head.GetStatus();
    if (status == 403) return Fail(kErrHttpProxyForbidden);
    // The answer to CONNECT is always the proxy's own; some proxies (tinyproxy) answer a
    // wrong login with 401 instead of 407.
    if (status == 407 || status == 401) return Fail(kErrHttpProxyLogin);
    if (status / 100 != 2) return Fail(kErrHttpProxyStatus);
    if (AnnouncesBody(head)) return Fail(kErrHttpProxyBody);
    return Establish();
}

}  // namespace orv
