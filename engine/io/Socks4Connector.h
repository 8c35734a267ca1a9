#pragma once
// CSocks4Connector: a tunnel through a SOCKS4 proxy. A target given as a dotted IPv4 address
// is sent as that address; a host name is sent in the SOCKS4A form (address 0.0.0.1, the name
// after the user id) and resolved by the proxy.
//
// Codes: kErrSocks4Send sending the request failed (also: the request does not fit 1024 bytes, or
// the user id or host name holds a 0 byte, which would end the field early and let the rest
// be read as another field), kErrSocks4Read reading the 8-byte reply failed, kErrSocks4Rejected to
// kErrSocks4IdentMismatch replies 91 to 93, kErrSocks4Unknown any other reply but 90.
#include "io/ProxyConnector.h"

namespace orv {

class CSocks4Connector : public CProxyConnector {
public:
    enum TState {
        StateConnecting = 1,
        StateSendingRequest = 2,
        StateReadingReply = 3,
        StateEstablished = 4,
        StateFailed = 5,
    };

    CSocks4Connector(std::unique_ptr<CStream> inner, const TSockAddress& proxy,
                     const TSockAddress& target, std::string userId);

protected:
    TPhase PhaseOf(int state) const override;
    int FailedState() const override { return StateFailed; }
    int EstablishedState() const override { return StateEstablished; }
    TIoResult StartHandshake() override;
    TIoResult ContinueHandshake() override;

private:
    bool BuildRequest();
    TIoResult ReadReply();

    std::string m_userId;
};

}  // namespace orv
