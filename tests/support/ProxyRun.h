#pragma once
// Drives one proxy connector on a started loop from a test thread, the way a protocol client
// would: open, and once the tunnel is up write some bytes and read everything the far end
// sends until it closes.
#include <cstdint>
#include <string>

#include "io/EventLoop.h"
#include "io/SockAddress.h"
#include "protocols/HttpExchange.h"

namespace orv::test {

struct TTunnelResult {
    bool finished = false;   // false: timed out
    bool connected = false;  // Connected was raised (or Open completed at once)
    int32_t code = 0;        // the code of Failed (or of a failed Open)
    int state = 0;           // the connector's state at the end
    std::string received;    // bytes read through the tunnel
    bool peerClosed = false; // a read gave 0 bytes
    int connectedCount = 0;  // how often Connected was raised
};

// A tunnel to open: through which proxy to which target, with what login, and what to send.
struct TTunnelPlan {
    int type = 1;  // 1 SOCKS4, 2 SOCKS5, 3 HTTP CONNECT
    uint16_t proxyPort = 0;
    TSockAddress target;
    std::string user;
    std::string password;
    std::string send;  // written once the tunnel is up
};

TTunnelResult RunTunnel(CEventLoop& loop, const TTunnelPlan& plan, int timeoutSeconds = 20);

// A chain factory for the HTTP client: socket stream to 127.0.0.1:proxyPort and the
// connector of that type aimed at the URL's host and port.
TStreamFactory ProxyFactory(int type, uint16_t proxyPort, std::string user,
                            std::string password);

}  // namespace orv::test
