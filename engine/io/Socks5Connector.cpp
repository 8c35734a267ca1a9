/*
 * Runs the SOCKS5 handshake as a chain of steps: a greeting offering no authentication and
 * user/password, the proxy's choice of method, an optional credentials exchange, then the connect
 * request and its reply. Once a read step has its bytes, it builds the next message after
 * BeginSend and sends it at once. ContinueHandshake re-enters whichever step the current state
 * names, and read steps hand incomplete or failed reads to ReadOutcome.
 */
#include "io/Socks5Connector.h"

namespace orv {

namespace {

constexpr size_t kMaxField = 255;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodPassword = 2;
constexpr uint8_t kAddressIpv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIpv6 = 4;
constexpr size_t kReplyHead = 5;  // enough to know the whole reply's length

// Length of the whole connect reply from its first five bytes; 0 for an unknown type.
size_t ConnectReplyLength(const uint8_t* head) {
    // The reply is version, status, reserved, type, address and two port bytes: 4+4+2 = 10 for
    // IPv4, 4+16+2 = 22 for IPv6, and for a name 4 + a length byte + the length + 2, so an 11-byte
    // name gives 18.
    switch (head[3]) {
        case kAddressIpv4: return 10;
        case kAddressName: return size_t{head[4]} + 7;
        case kAddressIpv6: return 22;
        default: return 0;
    }
}

}  // namespace

CSocks5Connector::CSocks5Connector(std::unique_ptr<CStream> inner, const TSockAddress& proxy,
                                   const TSockAddress& target, std::string user,
                                   std::string password)
    : CProxyConnector(std::move(inner), proxy, target),
      m_user(std::move(user)),
      m_password(std::move(password)) {
    // Both fields go out behind a one-byte length, so a 300-byte password sends only its first 255
    // bytes.
    if (m_user.size() > kMaxField) m_user.resize(kMaxField);
    if (m_password.size() > kMaxField) m_password.resize(kMaxField);
}

CProxyConnector::TPhase CSocks5Connector::PhaseOf(int state) const {
    switch (state) {
        case StateSendingGreeting:
        case StateSendingCredentials:
        case StateSendingConnect: return PhaseSending;
        case StateReadingMethod:
        case StateReadingCredentialsReply:
        case StateReadingConnectReply: return PhaseReading;
        case StateEstablished: return PhaseEstablished;
        case StateFailed: return PhaseFailed;
        default: return PhaseConnecting;
    }
}

TIoResult CSocks5Connector::StartHandshake() {
    BeginSend(StateSendingGreeting, 4);
    const uint8_t greeting[4] = {5, 2, kMethodNone, kMethodPassword};
    m_send.Append(greeting, sizeof greeting);
    return SendGreeting();
}

TIoResult CSocks5Connector::ContinueHandshake() {
    switch (GetState()) {
        case StateSendingGreeting: return SendGreeting();
        case StateReadingMethod: return ReadMethod();
        case StateSendingCredentials: return SendCredentials();
        case StateReadingCredentialsReply: return ReadCredentialsReply();
        case StateSendingConnect: return SendConnect();
        case StateReadingConnectReply: return ReadConnectReply();
        default: return IoPending;
    }
}

TIoResult CSocks5Connector::SendGreeting() {
    return SendStep(kErrSocks5GreetingSend, StateReadingMethod, 2);
}

TIoResult CSocks5Connector::ReadMethod() {
    const TIoResult result = ReadExactly(Inner(), m_receive, 2);
    if (result != IoDone) return ReadOutcome(result, kErrSocks5MethodRead);
    const uint8_t method = m_receive.Data()[1];
    // When the proxy chooses no authentication, the credentials exchange is skipped and the
    // connect request is built and sent straight away.
    if (method == kMethodNone) {
        BeginSend(StateSendingConnect);
        if (!BuildConnect()) return Fail(kErrSocks5ConnectSend);
        return SendConnect();
    }
    // Any other choice, including one the greeting did not offer, ends the handshake.
    if (method != kMethodPassword) return Fail(kErrSocks5NoMethod);
    BeginSend(StateSendingCredentials);
    // Both fields are at most 255 bytes, so the 513-byte request always fits.
    m_send.Append(uint8_t{1});
    m_send.Append(static_cast<uint8_t>(m_user.size()));
    AppendBytes(m_send, m_user);
    m_send.Append(static_cast<uint8_t>(m_password.size()));
    AppendBytes(m_send, m_password);
    return SendCredentials();
}

TIoResult CSocks5Connector::SendCredentials() {
    return SendStep(kErrSocks5AuthSend, StateReadingCredentialsReply, kProxyBufferSize);
}

TIoResult CSocks5Connector::ReadCredentialsReply() {
    const TIoResult result = ReadExactly(Inner(), m_receive, 2);
    if (result != IoDone) return ReadOutcome(result, kErrSocks5AuthRead);
    // Any status but 0 counts as a rejection.
    if (m_receive.Data()[1] != 0) return Fail(kErrSocks5AuthRejected);
    BeginSend(StateSendingConnect);
    if (!BuildConnect()) return Fail(kErrSocks5ConnectSend);
    return SendConnect();
}

bool CSocks5Connector::BuildConnect() {
    const TSockAddress& target = Endpoint();
    const uint8_t head[3] = {5, 1, 0};
    bool fits = m_send.Append(head, sizeof head);
    uint32_t ipv4 = 0;
    // A target with an IPv4 address is sent by address first and an IPv6 one by its 16 bytes; only
    // a name is sent as text.
    if (TargetIpv4(target, ipv4)) {
        fits = fits && m_send.Append(kAddressIpv4) && m_send.Append(&ipv4, sizeof ipv4);
    } else if (target.IsIpv6()) {
        const in6_addr& ipv6 = target.address6.sin6_addr;
        fits = fits && m_send.Append(kAddressIpv6) && m_send.Append(ipv6.s6_addr, 16);
    } else {
        // The length byte cannot describe a longer name, so no request is built and the caller
        // fails with kErrSocks5ConnectSend.
        if (target.host.size() > kMaxField) return false;
        fits = fits && m_send.Append(kAddressName) &&
               m_send.Append(static_cast<uint8_t>(target.host.size())) &&
               AppendBytes(m_send, target.host);
    }
    return fits && AppendPort(m_send, target.port);
}

TIoResult CSocks5Connector::SendConnect() {
    return SendStep(kErrSocks5ConnectSend, StateReadingConnectReply, kProxyBufferSize);
}

// The reply is read in two parts, so nothing past its end is taken from the stream; a reply
// that arrives in pieces is completed over several Readable signals.
TIoResult CSocks5Connector::ReadConnectReply() {
    TIoResult result = ReadExactly(Inner(), m_receive, kReplyHead);
    if (result != IoDone) return ReadOutcome(result, kErrSocks5ConnectRead);
    const size_t length = ConnectReplyLength(m_receive.Data());
    if (length == 0) return Fail(kErrSocks5AddressType);
    // length counts the whole reply, including the five bytes already read.
    result = ReadExactly(Inner(), m_receive, length);
    if (result != IoDone) return ReadOutcome(result, kErrSocks5ConnectRead);
    // The status is read only once the whole reply is in, so an unknown address type fails as
    // kErrSocks5AddressType whatever the status says.
    if (m_receive.Data()[1] != 0) return Fail(kErrSocks5ConnectRefused);
    return Establish();
}

}  // namespace orv
