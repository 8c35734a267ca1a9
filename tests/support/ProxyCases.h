#pragma once
// Table-driven handshake cases against CScriptedProxy: each case lists what the connector
// must send and what the stand-in proxy answers, step by step, and the outcome expected.
//
// A case that ends in a tunnel (code 0) gets "hello" from the far end right behind the last
// reply, in the same send, and must read exactly that; the client's "ping!" must arrive
// behind its handshake bytes. A failing case leaves the connection to the client to close
// unless proxyCloses says the proxy hangs up when its script ends (mid-handshake closes).
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "io/EventLoop.h"

namespace orv::test {

struct TExchange {
    std::string expect;  // exact bytes the connector sends in this step
    std::string reply;   // what the proxy answers
};

struct TProxyCase {
    std::string name;
    std::string host;  // target host text (dotted address or name)
    uint16_t port = 80;
    std::string user;
    std::string password;
    std::vector<TExchange> exchanges;
    int32_t code = 0;          // 0: the tunnel comes up
    bool drip = false;         // replies one byte at a time
    bool proxyCloses = false;  // the proxy closes after its last reply
};

inline std::ostream& operator<<(std::ostream& out, const TProxyCase& c) { return out << c.name; }

// Runs the case through a connector of type (1 SOCKS4, 2 SOCKS5, 3 HTTP) on loop, with
// GoogleTest expectations.
void RunProxyCase(CEventLoop& loop, int type, const TProxyCase& c);

}  // namespace orv::test
