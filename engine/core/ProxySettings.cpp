#include "core/ProxySettings.h"

#include "io/LimitedStream.h"
#include "io/ProxyConnector.h"
#include "io/TlsStream.h"
#include "io/TcpStream.h"
#include "io/SpeedLimiter.h"

namespace orv {

void CProxySettings::SetProxy(int32_t type, std::string host, int32_t port) {
    CLockHolder hold(m_lock);
    m_type = type;
    m_host = std::move(host);
    m_port = static_cast<uint16_t>(port);
}

void CProxySettings::SetProxyAuth(std::string user, std::string password) {
    CLockHolder hold(m_lock);
    m_userName = std::move(user);
    m_password = std::move(password);
}

int32_t CProxySettings::GetType() {
    CLockHolder hold(m_lock);
    return m_type;
}

std::string CProxySettings::GetHost() {
    CLockHolder hold(m_lock);
    return m_host;
}

uint16_t CProxySettings::GetPort() {
    CLockHolder hold(m_lock);
    return m_port;
}

std::string CProxySettings::GetUserName() {
    CLockHolder hold(m_lock);
    return m_userName;
}

std::string CProxySettings::GetPassword() {
    CLockHolder hold(m_lock);
    return m_password;
}

std::unique_ptr<CStream> CProxySettings::BuildChain(CEventLoop& loop, const TSockAddress& target,
                                                    bool secure) {
    CLockHolder hold(m_lock);
    std::unique_ptr<CStream> chain;
    if (m_type == kProxyNone) {
        chain = MakeSocketChain(loop, target);
    } else if (m_type >= kProxySocks4 && m_type <= kProxyHttp) {
        // The socket is aimed at the proxy; the connector keeps the target for its handshake.
        const TSockAddress proxy(m_host, m_port);
        chain = MakeProxyConnector(m_type, MakeSocketChain(loop, proxy), proxy, target,
                                   m_userName, m_password, loop);
    }
    if (!chain) return nullptr;
    if (secure) {
        chain = MakeTlsStream(std::move(chain), target, loop);
        if (!chain) return nullptr;
    }
    return std::make_unique<CLimitedStream>(std::move(chain), SpeedLimiter(), loop);
}

bool CProxySettings::GetHttpProxy(TSockAddress& proxy, std::string& user, std::string& password) {
    CLockHolder hold(m_lock);
    if (m_type != kProxyHttp) return false;
    proxy = TSockAddress(m_host, m_port);
    user = m_userName;
    password = m_password;
    return true;
}

std::unique_ptr<CStream> CProxySettings::BuildDirectChain(CEventLoop& loop,
                                                          const TSockAddress& address) {
    std::unique_ptr<CStream> chain = MakeSocketChain(loop, address);
    if (!chain) return nullptr;
    return std::make_unique<CLimitedStream>(std::move(chain), SpeedLimiter(), loop);
}

void CProxySettings::ResetForTesting() {
    CLockHolder hold(m_lock);
    m_type = kProxyNone;
    m_host.clear();
    m_port = 0;
    m_userName.clear();
    m_password.clear();
}

CProxySettings& ProxySettings() {
    static CProxySettings* settings = new CProxySettings();
    return *settings;
}

}  // namespace orv
