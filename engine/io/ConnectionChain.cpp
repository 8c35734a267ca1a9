/*
 * Stacks the stream layers of one connection, each factory wrapping the stream below it: a socket
 * to the target or the proxy, the proxy connector, TLS when secure, and a CLimitedStream
 * outermost. A null from the connector or TLS factory ends the build with null.
 */
#include "io/ConnectionChain.h"

#include "io/LimitedStream.h"
#include "io/ProxyConnector.h"
#include "io/TcpStream.h"
#include "io/TlsStream.h"

namespace orv {

std::unique_ptr<CStream> BuildConnectionChain(CEventLoop& loop, const TSockAddress& target,
                                              bool secure, const TProxyRoute& route,
                                              const TTlsOptions& tls, CSpeedLimiter& limiter,
                                              CResolver& resolver) {
    std::unique_ptr<CStream> chain;
    if (route.type == kProxyNone) {
        chain = MakeSocketChain(loop, target, resolver);
    } else {
        // The socket is aimed at the proxy; the connector keeps the target for its handshake.
        const TSockAddress proxy(route.host, route.port);
        chain = MakeProxyConnector(route.type, MakeSocketChain(loop, proxy, resolver), proxy,
                                   target, route.user, route.password, loop);
    }
    if (!chain) return nullptr;
    if (secure) {
        // TLS sits above the connector, so its handshake runs through the tunnel and is given the
        // target, not the proxy.
        chain = MakeTlsStream(std::move(chain), target, tls, loop);
        if (!chain) return nullptr;
    }
    // The limiter wraps TLS, so it meters the bytes the caller reads and writes.
    return std::make_unique<CLimitedStream>(std::move(chain), limiter, loop);
}

std::unique_ptr<CStream> BuildDirectChain(CEventLoop& loop, const TSockAddress& proxy,
                                          CSpeedLimiter& limiter, CResolver& resolver) {
    auto hop = std::make_unique<CProxyHop>(MakeSocketChain(loop, proxy, resolver), proxy);
    return std::make_unique<CLimitedStream>(std::move(hop), limiter, loop);
}

}  // namespace orv
