#pragma once
// CProxySettings: the engine-wide proxy. Written by the application through DlSetProxy /
// DlSetProxyAuth, read on the network thread whenever a connection is opened (the chain itself
// is built by io/ConnectionChain.h from a Route()).
#include <cstdint>
#include <memory>
#include <string>

#include "core/Lock.h"

namespace orv {

enum TProxyType : int32_t { kProxyNone = 0, kProxySocks4 = 1, kProxySocks5 = 2, kProxyHttp = 3 };

// One consistent copy of the proxy: type, address and login read in one go.
struct TProxyRoute {
    int32_t type = kProxyNone;
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
};

class CProxySettings {
public:
    // A port outside 1-65535 for a proxy (type other than none) names no port: it is not
    // cut to its low bits; the proxy is kept with port 0, so every connection through it
    // fails (never going around it), and the result is false.
    bool SetProxy(int32_t type, std::string host, int32_t port);
    void SetProxyAuth(std::string user, std::string password);

    int32_t GetType();
    std::string GetHost();
    uint16_t GetPort();
    std::string GetUserName();
    std::string GetPassword();

    TProxyRoute Route();
    void ResetForTesting();

private:
    CLock m_lock;
    int32_t m_type = kProxyNone;
    std::string m_host;
    uint16_t m_port = 0;
    std::string m_userName;
    std::string m_password;
};

}  // namespace orv
