/*
 * Starts real proxy daemons for tests, each in its own temporary folder. CProxyPeer owns the
 * folder and the process. Start tries up to three free ports, asking Prepare (defined by CDante,
 * CTinyproxy and CSquid) for a config and argv for each port. Launch runs that argv in its own
 * process group with output sent to output.txt, and waits until the port accepts connections. Stop
 * ends the whole group. The subclass constructors call Start after setting their own fields, so
 * Prepare sees them. EnsureProxyTestAccount makes the system login that dante's username method
 * checks.
 */
#include "support/ProxyPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/Htpasswd.h"
#include "support/LoopbackPorts.h"

namespace orv::test {

namespace fs = std::filesystem;

namespace {

bool IsRoot() { return ::geteuid() == 0; }

// Runs argv to its end, with input on its standard input; true when it exited with 0.
bool RunTool(const std::vector<std::string>& argv, const std::string& input = "") {
    // O_CLOEXEC keeps the write end from staying open in the tool; dup2 clears the flag on fd 0,
    // so only the read end survives exec.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[0], 0);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    // The input is written, then the write end closed, so the tool reads its input followed by end
    // of file.
    if (pid > 0 && !input.empty()) {
        const ssize_t ignored = ::write(pipeFds[1], input.data(), input.size());
        (void)ignored;
    }
    ::close(pipeFds[1]);
    int status = 0;
    // True only when the fork worked, the child was reaped and it exited normally with status 0.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

CProxyPeer::CProxyPeer() {
    char pattern[] = "/tmp/orvanth-proxy-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) {
        m_folder = pattern;
        ::chmod(pattern, 0755);  // the proxies read their config after dropping to nobody
    }
}

CProxyPeer::~CProxyPeer() {
    Stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
}

std::string CProxyPeer::Output() const {
    std::ifstream in(m_folder + "/output.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    // Keeps the last 2000 characters of the daemon's combined output.
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

void CProxyPeer::Start(const char* name) {
    if (m_folder.empty()) {
        m_startError = "cannot make a temporary folder";
        return;
    }
    // Each attempt uses a fresh port. It ends early once Launch reports the daemon listening.
    for (int attempt = 0; attempt < 3 && !IsRunning(); ++attempt) {
        m_port = FreePort();
        if (m_port != 0 && Launch(Prepare(m_port))) return;
    }
    // Reached only after every attempt failed; output.txt holds what all attempts printed.
    m_startError = std::string(name) + " did not start: " + Output();
}

bool CProxyPeer::Launch(const std::vector<std::string>& argv) {
    const std::string output = m_folder + "/output.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);  // its own group, so Stop reaches every child it forks
        // Append mode keeps the output of earlier failed attempts alongside later ones.
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) return false;
    ::setpgid(pid, pid);
    m_pid = pid;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // Reaped here, so m_pid is cleared and Stop will not signal the group.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;  // exited: port taken or config refused
            return false;
        }
        if (CanConnect(m_port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still alive but silent after ten seconds: end it like any other running peer.
    Stop();
    return false;
}

// SIGTERM to the whole group it started; what is still there after a few seconds is killed.
void CProxyPeer::Stop() {
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Signal 0 only probes whether any group member still exists; this waits up to five seconds
    // for them to exit.
    while (::kill(-m_pid, 0) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::kill(-m_pid, 0) == 0) ::kill(-m_pid, SIGKILL);
    m_pid = -1;
}

bool CDante::Available() { return ::access(kBinary, X_OK) == 0; }

CDante::CDante(TMethod method) : m_method(method) { Start("danted"); }

std::vector<std::string> CDante::Prepare(uint16_t port) {
    // "username" makes dante check logins against system accounts; "none" accepts any client.
    const std::string method = m_method == Username ? "username" : "none";
    std::ofstream conf(Folder() + "/danted.conf");
    conf << "logoutput: stderr\n"
         << "internal: 127.0.0.1 port = " << port << "\n"
         << "external: 127.0.0.1\nexternal: ::1\n"
         << "clientmethod: none\n"
         << "socksmethod: " << method << "\n";
    // Run as root, dante drops to nobody, which is why the folder was made world-readable.
    if (IsRoot()) conf << "user.privileged: root\nuser.unprivileged: nobody\n";
    conf << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
         << "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
         << "  socksmethod: " << method << "\n  command: connect\n}\n"
         << "socks pass {\n  from: 127.0.0.0/8 to: ::1/128\n"
         << "  socksmethod: " << method << "\n  command: connect\n}\n";
    conf.close();
    return {kBinary, "-f", Folder() + "/danted.conf", "-p", Folder() + "/danted.pid", "-N", "1"};
}

bool CTinyproxy::Available() { return ::access(kBinary, X_OK) == 0; }

CTinyproxy::CTinyproxy(std::string user, std::string password)
    : m_user(std::move(user)), m_password(std::move(password)) {
    Start("tinyproxy");
}

std::vector<std::string> CTinyproxy::Prepare(uint16_t port) {
    std::ofstream conf(Folder() + "/tinyproxy.conf");
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
         << "Allow 127.0.0.1\nLogLevel Info\n"
         << "BasicAuth " << m_user << " " << m_password << "\n";
    // When root, tinyproxy drops to nobody/nogroup.
    if (IsRoot()) conf << "User nobody\nGroup nogroup\n";
    conf.close();
    return {kBinary, "-d", "-c", Folder() + "/tinyproxy.conf"};
}

bool CSquid::Available() {
    // Both the squid binary and the Basic auth helper must be executable.
    return ::access(kBinary, X_OK) == 0 && ::access(kBasicAuthHelper, X_OK) == 0;
}

CSquid::CSquid(TSquidOptions options) : m_options(std::move(options)) {
    if (!m_options.user.empty()) {
        std::string why;
        // A failed htpasswd write returns without starting squid.
        if (!WriteHtpasswd(Folder() + "/passwd", m_options.user, m_options.password, why)) return;
    }
    if (IsRoot()) {
        // squid writes its logs and pid file after dropping to this user.
        if (const passwd* proxy = ::getpwnam("proxy")) {
            const int ignored = ::chown(Folder().c_str(), proxy->pw_uid, proxy->pw_gid);
            (void)ignored;
        }
    }
    Start("squid");
}

// Returns the whole access log, untrimmed, so tests can look for individual requests.
std::string CSquid::AccessLog() const {
    std::ifstream in(Folder() + "/access.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> CSquid::Prepare(uint16_t port) {
    const std::string& f = Folder();
    std::ofstream conf(f + "/squid.conf");
    // The access rules of Debian's /etc/squid/squid.conf, in its order.
    conf << "acl localnet src 0.0.0.1-0.255.255.255\nacl localnet src 10.0.0.0/8\n"
         << "acl localnet src 100.64.0.0/10\nacl localnet src 169.254.0.0/16\n"
         << "acl localnet src 172.16.0.0/12\nacl localnet src 192.168.0.0/16\n"
         << "acl localnet src fc00::/7\nacl localnet src fe80::/10\n"
         << "acl SSL_ports port 443\n";
    // Adding connectPort to SSL_ports lets CONNECT to it pass the "deny CONNECT !SSL_ports" rule.
    if (m_options.connectPort != 0) conf << "acl SSL_ports port " << m_options.connectPort << "\n";
    conf << "acl Safe_ports port 80\nacl Safe_ports port 21\nacl Safe_ports port 443\n"
         << "acl Safe_ports port 70\nacl Safe_ports port 210\nacl Safe_ports port 1025-65535\n"
         << "acl Safe_ports port 280\nacl Safe_ports port 488\nacl Safe_ports port 591\n"
         << "acl Safe_ports port 777\n"
         << "http_access deny !Safe_ports\nhttp_access deny CONNECT !SSL_ports\n"
         << "http_access allow localhost manager\nhttp_access deny manager\n";
    if (!m_options.user.empty()) {
        // The login check comes before "allow localhost", so a loopback client without credentials
        // is refused.
        conf << "auth_param basic program " << kBasicAuthHelper << " " << f << "/passwd\n"
             << "auth_param basic realm orvanth\n"
             << "acl logged_in proxy_auth REQUIRED\nhttp_access deny !logged_in\n";
    }
    // Paths beginning with /forbidden/ are denied even from localhost, giving tests a refusal on
    // demand.
    conf << "acl forbidden urlpath_regex ^/forbidden/\nhttp_access deny forbidden\n"
         << "http_access allow localhost\nhttp_access deny all\n"
         << "http_port 127.0.0.1:" << port << "\n"
         << "cache deny all\ncoredump_dir " << f << "\n"
         << "access_log stdio:" << f << "/access.log\ncache_log " << f << "/cache.log\n"
         << "pid_filename " << f << "/squid.pid\nnetdb_filename none\npinger_enable off\n"
         << "shutdown_lifetime 0 seconds\nvisible_hostname orvanth-test\n";
    if (IsRoot()) conf << "cache_effective_user proxy\n";
    conf.close();
    // -N keeps squid in the foreground as the forked process that Launch watches.
    return {kBinary, "-N", "-d", "1", "-f", f + "/squid.conf"};
}

bool EnsureProxyTestAccount(std::string& why) {
    if (!IsRoot()) {
        why = "not running as root: no system account for dante's username method";
        return false;
    }
    // Test programs may run side by side: another one may make the account or hold the
    // password files' lock at the same moment, so each step is tried a few times.
    std::string login = kProxyTestUser;
    login += ':';
    login += kProxyTestPassword;
    login += '\n';
    // Up to 20 tries, 100 ms apart, about two seconds in all.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // useradd's result is ignored; getpwnam checks again below, which also covers another
        // program having made the account.
        if (::getpwnam(kProxyTestUser) == nullptr)
            RunTool({"/usr/sbin/useradd", "--system", "--no-create-home", "--shell",
                     "/usr/sbin/nologin", kProxyTestUser});
        if (::getpwnam(kProxyTestUser) != nullptr &&
            RunTool({"/usr/sbin/chpasswd"}, login))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why = "cannot make the system account " + std::string(kProxyTestUser);
    return false;
}

}  // namespace orv::test
