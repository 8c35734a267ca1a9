#pragma once
// CSocks5Connector: a tunnel through a SOCKS5 proxy. The greeting always offers both "no
// authentication" and "user name/password"; the proxy's choice decides whether the
// credentials are sent. A target given as a dotted IPv4 address is sent as that address
// (address type 1), an IPv6 address as those 16 bytes (type 4), a host name as a name for the
// proxy to resolve (type 3).
//
// User name and password longer than 255 bytes (the protocol's limit) are cut to 255. A host
// name longer than 255 bytes is refused with kErrSocks5ConnectSend instead: cutting it would aim
// the tunnel at a different host than the one asked for.
//
// Codes: kErrSocks5GreetingSend greeting not sent, kErrSocks5MethodRead method choice not read,
// kErrSocks5AuthSend credentials not sent, kErrSocks5AuthRead credentials reply not read,
// kErrSocks5ConnectSend connect request not sent, kErrSocks5ConnectRead connect reply not read,
// kErrSocks5NoMethod the proxy chose neither method, kErrSocks5AuthRejected credentials rejected,
// kErrSocks5AddressType unknown address type in the reply, kErrSocks5ConnectRefused the proxy could
// not connect to the target.
#include "io/ProxyConnector.h"

namespace orv {

class CSocks5Connector : public CProxyConnector {
public:
    enum TState {
        StateConnecting = 1,
        StateSendingGreeting = 2,
        StateReadingMethod = 3,
        StateSendingCredentials = 4,
        StateReadingCredentialsReply = 5,
        StateSendingConnect = 6,
        StateReadingConnectReply = 7,
        StateEstablished = 8,
        StateFailed = 9,
    };

    CSocks5Connector(std::unique_ptr<CStream> inner, const TSockAddress& proxy,
                     const TSockAddress& target, std::string user, std::string password);

protected:
    TPhase PhaseOf(int state) const override;
    int FailedState() const override { return StateFailed; }
    int EstablishedState() const override { return StateEstablished; }
    TIoResult StartHandshake() override;
    TIoResult ContinueHandshake() override;

private:
    TIoResult SendGreeting();
    TIoResult ReadMethod();
    TIoResult SendCredentials();
    TIoResult ReadCredentialsReply();
    TIoResult SendConnect();
    TIoResult ReadConnectReply();
    bool BuildConnect();

    std::string m_user;
    std::string m_password;
};

}  // namespace orv
