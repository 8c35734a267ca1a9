#include "io/ProxyConnector.h"

#include <arpa/inet.h>

#include "io/HttpConnectConnector.h"
#include "io/Socks4Connector.h"
#include "io/Socks5Connector.h"

namespace orv {

namespace {
constexpr int kStateConnecting = 1;  // the same number in every connector
}

CProxyConnector::CProxyConnector(std::unique_ptr<CStream> inner, const TSockAddress& proxy,
                                 const TSockAddress& target)
    : CNetStream(target), m_inner(std::move(inner)), m_proxy(proxy) {
    m_inner->Connected.Subscribe(this, &CProxyConnector::OnInnerConnected);
    m_inner->Readable.Subscribe(this, &CProxyConnector::OnInnerReadable);
    m_inner->Writable.Subscribe(this, &CProxyConnector::OnInnerWritable);
    m_inner->Failed.Subscribe(this, &CProxyConnector::OnInnerFailed);
}

CProxyConnector::~CProxyConnector() {
    m_inner->Connected.UnsubscribeAll(this);
    m_inner->Readable.UnsubscribeAll(this);
    m_inner->Writable.UnsubscribeAll(this);
    m_inner->Failed.UnsubscribeAll(this);
}

TIoResult CProxyConnector::Open() {
    m_state = kStateConnecting;
    const TIoResult result = m_inner->Open();
    if (result == IoDone) return StartHandshake();
    if (result == IoFailed) {
        SetError(m_inner->GetError());
        m_state = FailedState();
    }
    return result;
}

// Pass-through; a failure's code is copied up so the layer above finds it here as well.
TIoResult CProxyConnector::Write(const void* data, size_t length, size_t& written) {
    const TIoResult result = m_inner->Write(data, length, written);
    if (result == IoFailed) SetError(m_inner->GetError());
    return result;
}

TIoResult CProxyConnector::Read(void* buffer, size_t size, size_t& read) {
    const TIoResult result = m_inner->Read(buffer, size, read);
    if (result == IoFailed) SetError(m_inner->GetError());
    return result;
}

TIoResult CProxyConnector::SendStep(int32_t failCode, int readState, size_t receiveSize) {
    const TIoResult result = FlushBuffer(m_send, *m_inner);
    if (result == IoPending) return IoPending;
    if (result == IoFailed) return Fail(failCode);
    m_state = readState;
    m_receive.Reset(receiveSize);
    return ContinueHandshake();
}

TIoResult CProxyConnector::ReadOutcome(TIoResult result, int32_t failCode) {
    return result == IoFailed ? Fail(failCode) : result;
}

TIoResult CProxyConnector::Fail(int32_t code) {
    SetError(code);
    m_state = FailedState();
    return IoFailed;
}

TIoResult CProxyConnector::Establish() {
    m_state = EstablishedState();
    return IoDone;
}

void CProxyConnector::BeginSend(int sendState, size_t size) {
    m_state = sendState;
    m_send.Reset(size);
}

void CProxyConnector::OnInnerConnected(CStream*) {
    if (GetPhase() != PhaseConnecting) return;
    Report(StartHandshake());
}

void CProxyConnector::OnInnerReadable(CStream*) {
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
    SetError(code);
    m_state = FailedState();
    Failed.Raise(code, this);
}

void CProxyConnector::Report(TIoResult result) {
    if (result == IoDone) {
        Connected.Raise(this);
    } else if (result == IoFailed) {
        Failed.Raise(GetError(), this);
    }
}

bool AppendBytes(CByteBuffer& buffer, std::string_view bytes) {
    return buffer.Append(bytes.data(), bytes.size());
}

bool AppendPort(CByteBuffer& buffer, uint16_t port) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    return buffer.Append(bytes, sizeof bytes);
}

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
    if (!inner) return nullptr;
    switch (type) {
        case 1:
            return std::make_unique<CSocks4Connector>(std::move(inner), proxy, target, user);
        case 2:
            return std::make_unique<CSocks5Connector>(std::move(inner), proxy, target, user,
                                                      password);
        case 3:
            return std::make_unique<CHttpConnectConnector>(std::move(inner), proxy, target, user,
                                                           password);
        default:
            return nullptr;
    }
}

}  // namespace orv
