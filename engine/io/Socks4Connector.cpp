/*
 * Drives the SOCKS4 handshake on top of CProxyConnector. StartHandshake builds the whole request
 * into m_send and starts sending it, and ContinueHandshake either resumes that send or reads the
 * reply, depending on the state. PhaseOf tells the base class which phase each state belongs to.
 */
#include "io/Socks4Connector.h"

namespace orv {

namespace {

constexpr size_t kReplySize = 8;

// Status 90 is the only success; 92 gives kErrSocks4NoIdent, and 0 or 94 gives kErrSocks4Unknown.
int32_t ReplyCode(uint8_t reply) {
    switch (reply) {
        case 90: return 0;
        case 91: return kErrSocks4Rejected;
        case 92: return kErrSocks4NoIdent;
        case 93: return kErrSocks4IdentMismatch;
        default: return kErrSocks4Unknown;
    }
}

bool HasZeroByte(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

CSocks4Connector::CSocks4Connector(std::unique_ptr<CStream> inner, const TSockAddress& proxy,
                                   const TSockAddress& target, std::string userId)
    : CProxyConnector(std::move(inner), proxy, target), m_userId(std::move(userId)) {}

CProxyConnector::TPhase CSocks4Connector::PhaseOf(int state) const {
    switch (state) {
        case StateSendingRequest: return PhaseSending;
        case StateReadingReply: return PhaseReading;
        case StateEstablished: return PhaseEstablished;
        case StateFailed: return PhaseFailed;
        default: return PhaseConnecting;
    }
}

TIoResult CSocks4Connector::StartHandshake() {
    BeginSend(StateSendingRequest);
    if (!BuildRequest()) return Fail(kErrSocks4Send);
    return SendStep(kErrSocks4Send, StateReadingReply, kProxyBufferSize);
}

TIoResult CSocks4Connector::ContinueHandshake() {
    switch (GetState()) {
        case StateSendingRequest:
            return SendStep(kErrSocks4Send, StateReadingReply, kProxyBufferSize);
        case StateReadingReply: return ReadReply();
        default: return IoPending;
    }
}

bool CSocks4Connector::BuildRequest() {
    const TSockAddress& target = Endpoint();
    // The host name is checked even when the target goes by address and the name is not sent.
    if (HasZeroByte(m_userId) || HasZeroByte(target.host)) return false;
    const uint8_t head[2] = {4, 1};
    // Each result is chained into fits with &&, so after one failed append the later ones are
    // skipped and the whole request fails.
    bool fits = m_send.Append(head, sizeof head) && AppendPort(m_send, target.port);
    uint32_t ipv4 = 0;
    const bool byAddress = TargetIpv4(target, ipv4);
    if (byAddress) {
        fits = fits && m_send.Append(&ipv4, sizeof ipv4);  // already in network order
    } else {
        const uint8_t marker[4] = {0, 0, 0, 1};
        fits = fits && m_send.Append(marker, sizeof marker);
    }
    fits = fits && AppendBytes(m_send, m_userId) && m_send.Append(uint8_t{0});
    if (!byAddress) fits = fits && AppendBytes(m_send, target.host) && m_send.Append(uint8_t{0});
    return fits;
}

// Only the status byte counts; the version byte and the bound address are not checked.
TIoResult CSocks4Connector::ReadReply() {
    const TIoResult result = ReadExactly(Inner(), m_receive, kReplySize);
    if (result != IoDone) return ReadOutcome(result, kErrSocks4Read);
    // Byte 1 holds the status, so a reply beginning 0, 91 fails with kErrSocks4Rejected.
    const int32_t code = ReplyCode(m_receive.Data()[1]);
    return code == 0 ? Establish() : Fail(code);
}

}  // namespace orv
