#pragma once
// CHttpConnectConnector: a tunnel through an HTTP proxy with the CONNECT method. Basic proxy
// authorisation is sent only when the user name or the password is non-empty. The request
// line and Host name the target as "host:port", an IPv6 address as "[address]:port".
//
// Codes: kErrHttpProxySend sending the request failed (also: the request does not fit 1024 bytes,
// or the host text holds a space or a control byte, which would change the request line or add
// fields to it), kErrHttpProxyRead reading the response head failed (the proxy closed, or the head
// is longer than 1024 bytes), kErrHttpProxyBadHead the head does not parse, kErrHttpProxyForbidden
// the status is 403 (the proxy refused access), kErrHttpProxyLogin it is 407 or 401 (the proxy
// wants a login, or refused the one sent), kErrHttpProxyStatus any other status that is not 2xx,
// kErrHttpProxyBody a 2xx that announces a body (a Transfer-Encoding, or a Content-Length other
// than 0): none of its bytes is read or passed on. Bytes after a 2xx head without such fields are
// the tunnel's, by definition, and go to the layer above (whose own framing or TLS handshake judges
// them).
#include "io/ProxyConnector.h"
#include "orvanth.h"

namespace orv {

// a 2xx to CONNECT that announces a body
constexpr int32_t kErrHttpProxyBody = DL_ERR_HTTP_PROXY_BODY;

class CHttpConnectConnector : public CProxyConnector {
public:
    enum TState {
        StateConnecting = 1,
        StateSendingRequest = 2,
        StateReadingResponse = 3,
        StateEstablished = 4,
        StateFailed = 5,
    };

    CHttpConnectConnector(std::unique_ptr<CStream> inner, const TSockAddress& proxy,
                          const TSockAddress& target, std::string user, std::string password);

protected:
    TPhase PhaseOf(int state) const override;
    int FailedState() const override { return StateFailed; }
    int EstablishedState() const override { return StateEstablished; }
    TIoResult StartHandshake() override;
    TIoResult ContinueHandshake() override;

private:
    bool BuildRequest();
    TIoResult ReadResponse();

    std::string m_user;
    std::string m_password;
};

// The CONNECT request for target as sent (used by the connector and its tests); empty when
// the host text cannot be put into a request line safely.
std::string ComposeConnectRequest(const TSockAddress& target, const std::string& user,
                                  const std::string& password);

}  // namespace orv
