/*
 * Holds the driving code that every proxy connector shares, plus CProxyHop, helpers for building
 * requests, and the factory. Control enters through Open or an inner stream's signal. Connecting
 * leads to StartHandshake. A writable signal in a send phase or a readable signal in a read phase
 * leads to ContinueHandshake. A finished handshake is raised once through Report as Connected or
 * Failed. Once the tunnel is established, readable and writable pass straight through. Failures
 * before the inner stream connects are renamed by ProxyReachError so that they point at the proxy
 * rather than the target.
 */
#include "io/ProxyConnector.h"

#include <arpa/inet.h>

#include <cerrno>

#include "core/ProxySettings.h"
#include "core/Trace.h"

#include "io/HttpConnectConnector.h"
#include "io/Socks4Connector.h"
#include "io/Socks5Connector.h"

namespace orv {

namespace {
// Open sets this number before any connector code runs, so each connector's PhaseOf must map it to
// PhaseConnecting for OnInnerConnected to start the handshake.
constexpr int kStateConnecting = 1;  // the same number in every connector
}

// For example, ECONNREFUSED becomes kErrProxyRefused, while ECONNRESET or a handshake code comes
// back unchanged.
int32_t ProxyReachError(int32_t code) {
    switch (code) {
        case DL_ERR_HOST_NOT_FOUND:
            return kErrProxyHostNotFound;
        case DL_ERR_HOST_TRY_AGAIN:
        case DL_ERR_HOST_LOOKUP_FAILED:
        case DL_ERR_HOST_NO_ADDRESS:
            return kErrProxyLookupFailed;
        case ECONNREFUSED:
            return kErrProxyRefused;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
        case EADDRNOTAVAIL:
            return kErrProxyUnreachable;
        case ETIMEDOUT:
            return kErrProxyTimedOut;
        default:
            return code;
    }
}

CProxyConnector::CProxyConnector(std::unique_ptr<CStream> inner, const TSockAddress& proxy,
                                 const TSockAddress& target)
    : TStreamLayer(std::move(inner), target), m_proxy(proxy) {}

TIoResult CProxyConnector::Open() {
    SetState(kStateConnecting);
    // IoDone means the inner stream connected at once, so the handshake starts now; IoPending
    // waits for OnInnerConnected.
    const TIoResult result = m_inner->Open();
    if (result == IoDone) return StartHandshake();
    if (result == IoFailed) {
        // The inner stream's code is copied, renamed as a failure to reach the proxy.
        SetError(ProxyReachError(m_inner->GetError()));
        SetState(FailedState());
    }
    return result;
}

int32_t CProxyConnector::TimeoutError() {
    // Before the tunnel is up a timeout is the proxy's; after that it is reported as a direct
    // connection would report it.
    return IsEstablished() ? ETIMEDOUT : kErrProxyTimedOut;
}

void CProxyConnector::SetState(int state) {
    TraceState("ProxyConnector", this, m_state, state);
    m_state = state;
}

TIoResult CProxyConnector::SendStep(int32_t failCode, int readState, size_t receiveSize) {
    // A partial flush returns IoPending without changing state, so the next writable signal
    // resumes this step through ContinueHandshake.
    const TIoResult result = FlushBuffer(m_send, *m_inner);
    if (result == IoPending) return IoPending;
    if (result == IoFailed) return Fail(failCode);
    SetState(readState);
    // The read step runs at once through ContinueHandshake instead of waiting for a readable
    // signal.
    m_receive.Reset(receiveSize);
    return ContinueHandshake();
}

TIoResult CProxyConnector::ReadOutcome(TIoResult result, int32_t failCode) {
    // IoDone and IoPending pass through untouched.
    return result == IoFailed ? Fail(failCode) : result;
}

TIoResult CProxyConnector::Fail(int32_t code) {
    SetError(code);
    SetState(FailedState());
    return IoFailed;
}

TIoResult CProxyConnector::Establish() {
    SetState(EstablishedState());
    return IoDone;
}

void CProxyConnector::BeginSend(int sendState, size_t size) {
    SetState(sendState);
    m_send.Reset(size);
}

void CProxyConnector::OnInnerConnected(CStream*) {
    // A connected signal outside the connecting phase is ignored, so the handshake cannot start
    // twice, for instance after Open already started it.
    if (GetPhase() != PhaseConnecting) return;
    Report(StartHandshake());
}

void CProxyConnector::OnInnerReadable(CStream*) {
    // Signals that fit neither the established phase nor the current handshake step are dropped.
    if (GetPhase() == PhaseEstablished) {
        Readable.Raise(this);
    } else if (GetPhase() == PhaseReading) {
        Report(ContinueHandshake());
    }
}

void CProxyConnector::OnInnerWritable(CStream*) {
    if (GetPhase() == PhaseEstablished) {
        Writable.Raise(this);
    } else if (GetPhase() == PhaseSending) {
        Report(ContinueHandshake());
    }
}

void CProxyConnector::OnInnerFailed(int code, CStream*) {
    // Only a failure before the inner stream connected is renamed; later ones keep their code.
    if (GetPhase() == PhaseConnecting) code = ProxyReachError(code);
    SetError(code);
    SetState(FailedState());
    Failed.Raise(code, this);
}

// IoPending raises nothing. A listener may destroy the connector here, which is why this must be
// the caller's last act.
void CProxyConnector::Report(TIoResult result) {
    if (result == IoDone) {
        Connected.Raise(this);
    } else if (result == IoFailed) {
        Failed.Raise(GetError(), this);
    }
}

// Mirrors CProxyConnector::Open without states; m_connected alone decides whether later failures
// get renamed.
TIoResult CProxyHop::Open() {
    const TIoResult result = m_inner->Open();
    if (result == IoDone) m_connected = true;
    if (result == IoFailed) SetError(ProxyReachError(m_inner->GetError()));
    return result;
}

void CProxyHop::OnInnerConnected(CStream*) {
    m_connected = true;
    Connected.Raise(this);
}

void CProxyHop::OnInnerFailed(int code, CStream*) {
    // After the proxy connection is made, codes pass through unchanged.
    if (!m_connected) code = ProxyReachError(code);
    SetError(code);
    Failed.Raise(code, this);
}

bool AppendBytes(CByteBuffer& buffer, std::string_view bytes) {
    return buffer.Append(bytes.data(), bytes.size());
}

bool AppendPort(CByteBuffer& buffer, uint16_t port) {
    // High byte first: port 8080 (0x1F90) becomes 0x1F then 0x90.
    const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    return buffer.Append(bytes, sizeof bytes);
}

// An address already resolved wins; otherwise only dotted IPv4 text succeeds, and any name returns
// false.
bool TargetIpv4(const TSockAddress& target, uint32_t& ipv4) {
    if (target.IsResolved()) {
        ipv4 = target.ipv4;
        return true;
    }
    in_addr parsed{};
    if (inet_pton(AF_INET, target.host.c_str(), &parsed) != 1) return false;
    ipv4 = parsed.s_addr;
    return true;
}

std::unique_ptr<CNetStream> MakeProxyConnector(int type, std::unique_ptr<CStream> inner,
                                               const TSockAddress& proxy,
                                               const TSockAddress& target,
                                               const std::string& user,
                                               const std::string& password, CEventLoop&) {
    // A null inner yields no connector; for an unknown type, inner is destroyed when this returns.
    if (!inner) return nullptr;
    switch (type) {
        case kProxySocks4:
            return std::make_unique<CSocks4Connector>(std::move(inner), proxy, target, user);
        case kProxySocks5:
            return std::make_unique<CSocks5Connector>(std::move(inner), proxy, target, user,
                                                      password);
        case kProxyHttp:
            return std::make_unique<CHttpConnectConnector>(std::move(inner), proxy, target, user,
                                                           password);
        default:
            return nullptr;
    }
}

}  // namespace orv
