#pragma once
// Real proxies for tests, each started on 127.0.0.1 in a temporary folder of its own with a
// generated config, running in the foreground in its own process group, stopped (group and
// all) and removed by the destructor.
//
//   if (!CDante::Available()) GTEST_SKIP() << "dante is not installed";
//   CDante dante(CDante::NoAuth);            // check dante.IsRunning() / StartError()
//   ... connect to 127.0.0.1:dante.Port() ...
//
// CDante (danted, SOCKS4 and SOCKS5, CONNECT to 127.0.0.0/8 and ::1 only):
//   NoAuth   socksmethod none: SOCKS4, SOCKS4A and SOCKS5 without login;
//   Username socksmethod username: SOCKS5 with user name and password, checked by dante
//            against the system's accounts (see EnsureProxyTestAccount).
// When run as root both drop to "nobody" for their work, as dante and tinyproxy expect.
//
// CTinyproxy (HTTP proxy, CONNECT to any port, Basic authorisation with the given login).
#include <sys/types.h>

#include <string>
#include <vector>

namespace orv::test {

class CProxyPeer {
public:
    virtual ~CProxyPeer();
    CProxyPeer(const CProxyPeer&) = delete;
    CProxyPeer& operator=(const CProxyPeer&) = delete;

    bool IsRunning() const { return m_pid > 0; }
    uint16_t Port() const { return m_port; }
    // Why it did not start, with the end of its output.
    const std::string& StartError() const { return m_startError; }
    const std::string& Folder() const { return m_folder; }
    std::string Output() const;

protected:
    CProxyPeer();
    // Writes the config for port and returns the command line.
    virtual std::vector<std::string> Prepare(uint16_t port) = 0;
    // Tries a few free ports until the program listens on one.
    void Start(const char* name);
    void Stop();

private:
    bool Launch(const std::vector<std::string>& argv);

    std::string m_folder;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    std::string m_startError;
};

class CDante : public CProxyPeer {
public:
    static constexpr const char* kBinary = "/usr/sbin/danted";
    enum TMethod { NoAuth, Username };
    static bool Available();

    explicit CDante(TMethod method);
    ~CDante() override { Stop(); }

private:
    std::vector<std::string> Prepare(uint16_t port) override;
    TMethod m_method;
};

class CTinyproxy : public CProxyPeer {
public:
    static constexpr const char* kBinary = "/usr/bin/tinyproxy";
    static bool Available();

    CTinyproxy(std::string user, std::string password);
    ~CTinyproxy() override { Stop(); }

private:
    std::vector<std::string> Prepare(uint16_t port) override;
    std::string m_user;
    std::string m_password;
};

// CSquid (HTTP proxy as Debian ships it: the package's default access rules, listening on
// 127.0.0.1 only, nothing cached). CONNECT is allowed to port 443 and to connectPort; a
// path starting with "/forbidden/" is refused by the proxy (403 ERR_ACCESS_DENIED). With a
// user, every request needs that Basic login (basic_ncsa_auth with an htpasswd file).
// Run as root it drops to the "proxy" user, which then owns its folder.
struct TSquidOptions {
    std::string user;
    std::string password;
    uint16_t connectPort = 0;
};

class CSquid : public CProxyPeer {
public:
    static constexpr const char* kBinary = "/usr/sbin/squid";
    static constexpr const char* kBasicAuthHelper = "/usr/lib/squid/basic_ncsa_auth";
    static bool Available();

    explicit CSquid(TSquidOptions options = {});
    ~CSquid() override { Stop(); }
    // What squid logged of the requests it handled (its access log).
    std::string AccessLog() const;

private:
    std::vector<std::string> Prepare(uint16_t port) override;
    TSquidOptions m_options;
};

// dante's "username" method checks logins against the system's accounts, so its tests need
// one. As root this makes sure the system account kProxyTestUser exists (no home, no login
// shell) with the password kProxyTestPassword; it is kept for later runs. False when not
// root or when the account cannot be made.
inline constexpr const char* kProxyTestUser = "orvanth-proxytest";
inline constexpr const char* kProxyTestPassword = "Orv-proxy-test-7q";
bool EnsureProxyTestAccount(std::string& why);

}  // namespace orv::test
