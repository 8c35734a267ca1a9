#pragma once
// How a connection is layered, from the socket up: a TCP stream aimed at the target or at the
// proxy, the proxy's connector (SOCKS4, SOCKS5 or HTTP CONNECT) that tunnels to the target,
// TLS for a secure target, and the speed limiter on top. The proxy is passed in as plain data
// read once by the caller, so the layers of one chain always agree on it.
#include <memory>

#include "core/ProxySettings.h"
#include "io/Resolver.h"
#include "io/SockAddress.h"
#include "io/Stream.h"
#include "io/TlsContext.h"

namespace orv {

class CEventLoop;
class CSpeedLimiter;

// The chain for target: socket, proxy connector (kProxySocks4, kProxySocks5, kProxyHttp), TLS
// when secure (checked as tls says), all under the limiter. Network thread only. None for an
// unknown proxy type. Host names of the target or the proxy go to resolver.
std::unique_ptr<CStream> BuildConnectionChain(CEventLoop& loop, const TSockAddress& target,
                                              bool secure, const TProxyRoute& route,
                                              const TTlsOptions& tls, CSpeedLimiter& limiter,
                                              CResolver& resolver);

// The chain to an HTTP proxy that takes a plain request in absolute form: socket, the hop
// that names failures to reach the proxy as the proxy's, and limiter; no connector, no TLS.
std::unique_ptr<CStream> BuildDirectChain(CEventLoop& loop, const TSockAddress& proxy,
                                          CSpeedLimiter& limiter,
                                          CResolver& resolver);

}  // namespace orv
