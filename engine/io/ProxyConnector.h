#pragma once
// CProxyConnector: the shape shared by the SOCKS4, SOCKS5 and HTTP CONNECT connectors. A
// connector sits on a stream aimed at the proxy, keeps the real target as its own endpoint,
// runs the proxy's handshake once the inner stream connects, and from then on is a pure
// pass-through: reads, writes and signals go straight between the inner stream and the layer
// above, which talks to the target as if it were connected directly.
//
// Use, all on the network thread:
//  - Open(): IoPending, then Connected once the tunnel is up, or Failed (code). IoFailed at
//    once when the inner stream's Open fails (its code is copied here).
//  - Failed carries one of the connector's codes below for handshake faults (a send step, a
//    read step, or a reply the proxy refused); a failure of the inner stream before it
//    connected (the proxy's name not found, its port closed) as ProxyReachError names it;
//    later failures of the inner stream (a reset) with their own code.
//  - Before Connected the layer above must neither read nor write.
// The handshake never reads past the proxy's reply, so no byte of it reaches the layer above
// and nothing after it is lost. Listeners may destroy the connector from inside its signals.
//
// Requests are built into a fixed 1024-byte send buffer; one that does not fit fails with the
// code of its send step rather than being cut. No code path puts the proxy password or the
// Authorization value into a text of any kind.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "io/ByteBuffer.h"
#include "io/StreamLayer.h"
#include "orvanth.h"

namespace orv {

enum TProxyError : int32_t {
    kErrHttpProxyBadHead = DL_ERR_HTTP_PROXY_BAD_HEAD,
    kErrHttpProxySend = DL_ERR_HTTP_PROXY_SEND,
    kErrHttpProxyRead = DL_ERR_HTTP_PROXY_READ,
    kErrHttpProxyStatus = DL_ERR_HTTP_PROXY_STATUS,
    kErrSocks4Send = DL_ERR_SOCKS4_SEND,
    kErrSocks4Read = DL_ERR_SOCKS4_READ,
    kErrSocks4Rejected = DL_ERR_SOCKS4_REJECTED,
    kErrSocks4NoIdent = DL_ERR_SOCKS4_NO_IDENT,
    kErrSocks4IdentMismatch = DL_ERR_SOCKS4_IDENT_MISMATCH,
    kErrSocks4Unknown = DL_ERR_SOCKS4_UNKNOWN,
    kErrSocks5GreetingSend = DL_ERR_SOCKS5_GREETING_SEND,
    kErrSocks5MethodRead = DL_ERR_SOCKS5_METHOD_READ,
    kErrSocks5AuthSend = DL_ERR_SOCKS5_AUTH_SEND,
    kErrSocks5AuthRead = DL_ERR_SOCKS5_AUTH_READ,
    kErrSocks5ConnectSend = DL_ERR_SOCKS5_CONNECT_SEND,
    kErrSocks5ConnectRead = DL_ERR_SOCKS5_CONNECT_READ,
    kErrSocks5NoMethod = DL_ERR_SOCKS5_NO_METHOD,
    kErrSocks5AuthRejected = DL_ERR_SOCKS5_AUTH_REJECTED,
    kErrSocks5AddressType = DL_ERR_SOCKS5_ADDRESS_TYPE,
    kErrSocks5ConnectRefused = DL_ERR_SOCKS5_CONNECT_REFUSED,
    kErrHttpProxyForbidden = DL_ERR_HTTP_PROXY_FORBIDDEN,  // the HTTP proxy answered 403
    kErrHttpProxyLogin = DL_ERR_HTTP_PROXY_LOGIN,      // the HTTP proxy answered 407
    kErrProxyHostNotFound = DL_ERR_PROXY_HOST_NOT_FOUND,
    kErrProxyLookupFailed = DL_ERR_PROXY_LOOKUP_FAILED,
    kErrProxyRefused = DL_ERR_PROXY_REFUSED,
    kErrProxyUnreachable = DL_ERR_PROXY_UNREACHABLE,
    kErrProxyTimedOut = DL_ERR_PROXY_TIMED_OUT,
};

// The code of a failure to reach a proxy: a lookup failure of its name or a refused,
// unreachable or timed-out connect to it becomes the proxy's own code, so the user is not
// sent looking at the server; any other code stays as it is.
int32_t ProxyReachError(int32_t code);

inline constexpr size_t kProxyBufferSize = 1024;

class CProxyConnector : public TStreamLayer<CProxyConnector> {
public:
    // What a connector's state number means to the shared driving code.
    enum TPhase { PhaseConnecting, PhaseSending, PhaseReading, PhaseEstablished, PhaseFailed };

    // inner: the stream aimed at the proxy (owned); proxy: that endpoint, kept for reference;
    // target: where the tunnel leads, which becomes this stream's endpoint.
    CProxyConnector(std::unique_ptr<CStream> inner, const TSockAddress& proxy,
                    const TSockAddress& target);

    TIoResult Open() override;
    // Until the tunnel is up, the wait is the proxy's.
    int32_t TimeoutError() override;

    int GetState() const { return m_state; }
    TPhase GetPhase() const { return PhaseOf(m_state); }
    bool IsEstablished() const { return GetPhase() == PhaseEstablished; }
    const TSockAddress& ProxyEndpoint() const { return m_proxy; }

protected:
    virtual TPhase PhaseOf(int state) const = 0;
    virtual int FailedState() const = 0;
    virtual int EstablishedState() const = 0;
    // Builds the first request and runs its send step (the inner stream has just connected).
    virtual TIoResult StartHandshake() = 0;
    // Continues the send or read step of the current state.
    virtual TIoResult ContinueHandshake() = 0;

    // Step helpers for the connectors. Each returns what the handshake as a whole returns now.
    // SendStep: flushes the send buffer; once empty moves to readState, resets the receive
    // buffer to receiveSize and runs the read step at once.
    TIoResult SendStep(int32_t failCode, int readState, size_t receiveSize);
    // Turns a read operation's outcome into the step's: IoFailed records failCode.
    TIoResult ReadOutcome(TIoResult result, int32_t failCode);
    TIoResult Fail(int32_t code);
    TIoResult Establish();
    // Starts a send state with an empty fixed send buffer of that size.
    void BeginSend(int sendState, size_t size = kProxyBufferSize);

    // Every change of the state goes through here (and is traced, as numbers: each connector
    // numbers its own states).
    void SetState(int state);

    CByteBuffer m_send{kProxyBufferSize};
    CByteBuffer m_receive{kProxyBufferSize};

private:
    friend class TStreamLayer<CProxyConnector>;
    void OnInnerConnected(CStream*);
    void OnInnerReadable(CStream*);
    void OnInnerWritable(CStream*);
    void OnInnerFailed(int code, CStream*);
    // Raises Connected or Failed for a finished handshake; must be the caller's last act.
    void Report(TIoResult result);

    TSockAddress m_proxy;
    int m_state = 0;
};

// CProxyHop: the stream to an HTTP proxy that takes requests in absolute form (no tunnel).
// It only renames what goes wrong before the connection to the proxy is made (see
// ProxyReachError) and passes everything else through.
class CProxyHop : public TStreamLayer<CProxyHop> {
public:
    CProxyHop(std::unique_ptr<CStream> inner, const TSockAddress& proxy)
        : TStreamLayer(std::move(inner), proxy) {}

    TIoResult Open() override;
    bool GetPeerAddress(TSockAddress& out) override { return m_inner->GetPeerAddress(out); }
    bool HasOtherAddress() override { return m_inner->HasOtherAddress(); }
    int32_t TimeoutError() override { return m_connected ? ETIMEDOUT : kErrProxyTimedOut; }

private:
    friend class TStreamLayer<CProxyHop>;
    void OnInnerConnected(CStream*);
    void OnInnerFailed(int code, CStream*);

    bool m_connected = false;
};

// Helpers for request building; each appends all or nothing and returns false when the
// bytes do not fit.
bool AppendBytes(CByteBuffer& buffer, std::string_view bytes);
bool AppendPort(CByteBuffer& buffer, uint16_t port);  // network order
// The target's IPv4 address (network order) when its host text is a dotted address.
bool TargetIpv4(const TSockAddress& target, uint32_t& ipv4);

// The connector for proxy type 1 (SOCKS4), 2 (SOCKS5) or 3 (HTTP CONNECT) over inner, a
// stream aimed at the proxy; none for any other type. SOCKS4 sends only the user name.
// The loop is the one the inner stream runs on; connectors reach it through the inner stream.
std::unique_ptr<CNetStream> MakeProxyConnector(int type, std::unique_ptr<CStream> inner,
                                               const TSockAddress& proxy,
                                               const TSockAddress& target,
                                               const std::string& user,
                                               const std::string& password, CEventLoop& loop);

}  // namespace orv
