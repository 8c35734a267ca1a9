/*
 * Stores the engine-wide proxy under a lock. The setters replace fields, each single getter copies
 * one field, and Route copies all of them in one locked step, so a connection gets a matching
 * type, address and login.
 */
#include "core/ProxySettings.h"

namespace orv {

bool CProxySettings::SetProxy(int32_t type, std::string host, int32_t port) {
    // A port of 70000 or 0 makes this false, so 0 is stored; the result is still true when the
    // type is kProxyNone, and the type itself is not checked.
    const bool usable = port > 0 && port <= UINT16_MAX;
    CLockHolder hold(m_lock);
    m_type = type;
    m_host = std::move(host);
    m_port = usable ? static_cast<uint16_t>(port) : 0;
    return usable || type == kProxyNone;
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

TProxyRoute CProxySettings::Route() {
    CLockHolder hold(m_lock);
    TProxyRoute route;
    route.type = m_type;
    // With no proxy, the route's host, port and login stay empty even when values are stored.
    if (m_type != kProxyNone) {
        route.host = m_host;
        route.port = m_port;
        route.user = m_userName;
        route.password = m_password;
    }
    return route;
}

void CProxySettings::ResetForTesting() {
    CLockHolder hold(m_lock);
    m_type = kProxyNone;
    m_host.clear();
    m_port = 0;
    m_userName.clear();
    m_password.clear();
}

}  // namespace orv
