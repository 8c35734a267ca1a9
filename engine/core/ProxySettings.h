#pragma once
// CProxySettings: the engine-wide proxy, and the building of connection chains through it.
// Written by the application through DlSetProxy / DlSetProxyAuth, read on the network thread
// whenever a connection is opened.
#include <cstdint>
#include <memory>
#include <string>

#include "core/Lock.h"
#include "io/SockAddress.h"
#include "io/Stream.h"

namespace orv {

class CEventLoop;

enum TProxyType : int32_t { kProxyNone = 0, kProxySocks4 = 1, kProxySocks5 = 2, kProxyHttp = 3 };

class CProxySettings {
public:
    // The port is cut to 16 bits.
    void SetProxy(int32_t type, std::string host, int32_t port);
    void SetProxyAuth(std::string user, std::string password);

    int32_t GetType();
    std::string GetHost();
    uint16_t GetPort();
    std::string GetUserName();
    std::string GetPassword();

    // The chain for target: socket, proxy connector (types 1-3), TLS when secure, all wrapped
    // in the engine-wide speed limiter. Network thread only. None for an unknown proxy type,
    // or for a combination this build cannot make yet.
    std::unique_ptr<CStream> BuildChain(CEventLoop& loop, const TSockAddress& target, bool secure);

    // Plain http:// requests are not tunnelled through an HTTP proxy (most proxies allow
    // CONNECT to port 443 only) but sent to it in absolute form. True, with the proxy's
    // address and login read in one go, when the proxy is of type 3.
    bool GetHttpProxy(TSockAddress& proxy, std::string& user, std::string& password);
    // The chain straight to address: socket and speed limiter, no proxy connector, no TLS.
    // Network thread only.
    std::unique_ptr<CStream> BuildDirectChain(CEventLoop& loop, const TSockAddress& address);

    void ResetForTesting();

private:
    CLock m_lock;
    int32_t m_type = kProxyNone;
    std::string m_host;
    uint16_t m_port = 0;
    std::string m_userName;
    std::string m_password;
};

CProxySettings& ProxySettings();

}  // namespace orv
