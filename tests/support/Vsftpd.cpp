/*
 * Starts a real vsftpd for tests. The constructor makes a private temporary folder holding a root,
 * an empty secure_chroot_dir and an etc folder, and writes account copies when running as root. It
 * then tries up to three starts, each on a freshly chosen port with a newly written config. Start
 * forks a child in its own process group, sends its output to stderr.log, and waits until the port
 * accepts connections or the child exits; on failure it keeps that log in m_startError. Stop
 * signals the whole group, and the destructor also removes the folder.
 */
#include "support/Vsftpd.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/TestData.h"

#include "support/LoopbackPorts.h"

namespace orv::test {

namespace fs = std::filesystem;

namespace {

// Becomes ftp_username in the local-user setup; WriteAccounts adds it to the copied passwd file.
constexpr const char* kAnonymousUser = "orvanon";

// SHA-512 crypt of password through the system's libcrypt (what pam_unix checks against).
std::string CryptPassword(const char* password) {
    // libcrypt is loaded only when this runs, and any failure gives an empty string, which
    // WriteAccounts treats as no local user. The "$6$" prefix selects SHA-512; a result that does
    // not start with '$' counts as failure.
    void* library = ::dlopen("libcrypt.so.1", RTLD_NOW);
    if (library == nullptr) return "";
    using TCrypt = char* (*)(const char*, const char*);
    auto crypt = reinterpret_cast<TCrypt>(::dlsym(library, "crypt"));
    const char* hash = crypt != nullptr ? crypt(password, "$6$orvanthtest$") : nullptr;
    std::string result = hash != nullptr && hash[0] == '$' ? hash : "";
    ::dlclose(library);
    return result;
}

// Writes the contents of from, then line and a newline, to to. It returns false if reading stopped
// for a reason other than end of file, or if the output failed.
bool CopyWithLine(const std::string& from, const std::string& to, const std::string& line) {
    std::ifstream in(from);
    std::ofstream out(to);
    out << in.rdbuf() << line << "\n";
    return in.good() || in.eof() ? out.good() : false;
}

// In the child: private mounts, the copied account files over the real ones, then vsftpd.
[[noreturn]] void ExecInNamespace(const std::string& prefix, const std::string& conf) {
    // Marking / as private in the new mount namespace keeps the bind mounts of the copied passwd
    // and shadow files visible only to this process and the vsftpd it becomes. Exit 126 means the
    // namespace or a mount failed, 127 means exec failed; WaitUntilListening sees either as a
    // child that exited.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((prefix + "/etc/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) !=
            0 ||
        ::mount((prefix + "/etc/shadow").c_str(), "/etc/shadow", nullptr, MS_BIND, nullptr) != 0)
        ::_exit(126);
    ::execl(CVsftpd::kBinary, CVsftpd::kBinary, conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

}  // namespace

bool CVsftpd::Available() { return ::access(kBinary, X_OK) == 0; }

CVsftpd::CVsftpd() : CVsftpd(TVsftpdOptions()) {}

CVsftpd::CVsftpd(const TVsftpdOptions& options) : m_options(options) {
    char pattern[] = "/tmp/orvanth-vsftpd-XXXXXX";
    // On failure there is no prefix and no process, so IsRunning is false and the destructor
    // removes nothing.
    if (::mkdtemp(pattern) == nullptr) {
        m_startError = "cannot make a temporary folder";
        return;
    }
    m_prefix = pattern;
    m_root = m_prefix + "/root";
    for (const char* dir : {"/root", "/empty", "/etc"}) fs::create_directories(m_prefix + dir);
    // 0755 lets vsftpd's unprivileged processes enter these folders, which mkdtemp creates as
    // 0700.
    for (const std::string& dir : {m_prefix, m_root, m_prefix + "/empty"})
        ::chmod(dir.c_str(), 0755);
    bool local = ::geteuid() == 0;
    if (!local) m_localMissing = "not running as root, so no local user can be set up";
    if (local && !WriteAccounts()) {
        m_localMissing = "cannot write the account files for the local user";
        local = false;
    }
    // After a failed first start with the local user, the reason goes to m_localMissing and later
    // attempts are anonymous-only, each on a new port. The loop ends once a start succeeds.
    for (int attempt = 0; attempt < 3 && !IsRunning(); ++attempt) {
        if (Start(local)) break;
        if (local && attempt == 0) {
            m_localMissing = "vsftpd did not start in a mount namespace: " + m_startError;
            local = false;
        }
    }
}

CVsftpd::~CVsftpd() {
    // Stops vsftpd first, because it runs from the config and root inside the folder.
    Stop();
    if (!m_prefix.empty()) {
        std::error_code ignored;
        fs::remove_all(m_prefix, ignored);
    }
}

std::string CVsftpd::Url(const std::string& path, const std::string& login) const {
    return "ftp://" + (login.empty() ? "" : login + "@") +
           (m_options.ipv6 ? "[::1]:" : "127.0.0.1:") +
           std::to_string(m_port) + path;
}

// Both accounts get uid and gid 65534 and Root() as home, and only the local user gets a shadow
// line. Without a crypt hash nothing is written and there is no local user.
bool CVsftpd::WriteAccounts() {
    const std::string hash = CryptPassword(kLocalPassword);
    if (hash.empty()) return false;
    const std::string user = std::string(kLocalUser);
    // The anonymous login runs as its own user too, whose home must exist.
    return CopyWithLine("/etc/passwd", m_prefix + "/etc/passwd",
                        user + ":x:65534:65534:Orvanth test:" + m_root + ":/bin/sh\n" +
                            kAnonymousUser + ":x:65534:65534:Orvanth anonymous:" + m_root +
                            ":/usr/sbin/nologin") &&
           CopyWithLine("/etc/shadow", m_prefix + "/etc/shadow",
                        user + ":" + hash + ":19000:0:99999:7:::");
}

std::string CVsftpd::Config() const {
    std::ifstream in(m_prefix + "/vsftpd.conf");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void CVsftpd::WriteConfig(bool withLocalUser) {
    std::ofstream conf(m_prefix + "/vsftpd.conf");
    if (m_options.ipv6)
        conf << "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n";
    else
        conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n";
    // Passive data ports are the 40 after the control port: port 30000 gives 30001 to 30040. Start
    // keeps these valid by refusing ports above 65000.
    conf << "listen_port=" << m_port << "\n"
         << "background=NO\nseccomp_sandbox=NO\n"
         << "anonymous_enable=YES\nno_anon_password=YES\n"
         << "anon_root=" << m_root << "\n"
         << "write_enable=NO\n"
         << "pasv_enable=YES\n" << (m_options.ipv6 ? "" : "pasv_address=127.0.0.1\n")
         << "pasv_min_port=" << m_port + 1 << "\npasv_max_port=" << m_port + 40 << "\n"
         << "connect_from_port_20=NO\n"
         << "secure_chroot_dir=" << m_prefix << "/empty\n"
         << "xferlog_enable=NO\nvsftpd_log_file=" << m_prefix << "/vsftpd.log\n";
    if (m_options.maxPerIp > 0) conf << "max_per_ip=" << m_options.maxPerIp << "\n";
    if (m_options.anonMaxRate > 0) conf << "anon_max_rate=" << m_options.anonMaxRate << "\n";
    // Protocol logging goes to vsftpd_log_file; it needs the transfer log turned on.
    if (m_options.logProtocol) conf << "xferlog_enable=YES\nlog_ftp_protocol=YES\n";
    // With the local user, local logins are chrooted to their home and anonymous sessions run as
    // kAnonymousUser. Without it, vsftpd stays the launching user.
    if (withLocalUser)
        conf << "local_enable=YES\nchroot_local_user=YES\nallow_writeable_chroot=YES\n"
             << "check_shell=NO\npam_service_name=vsftpd\n"
             << "nopriv_user=nobody\nftp_username=" << kAnonymousUser << "\n";
    else
        conf << "local_enable=NO\nrun_as_launching_user=YES\n";
}

bool CVsftpd::Start(bool withLocalUser) {
    // The config names the port, so it is written only after FreePort.
    m_port = FreePort();
    if (m_port == 0 || m_port > 65000) return false;
    WriteConfig(withLocalUser);
    const std::string conf = m_prefix + "/vsftpd.conf";
    const std::string log = m_prefix + "/stderr.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);  // its per-session processes are stopped with it
        // stdout and stderr both go to stderr.log, which is read into m_startError if the start
        // fails.
        if (FILE* out = ::freopen(log.c_str(), "w", stderr)) ::dup2(::fileno(out), 1);
        // ExecInNamespace never returns, so the plain execl runs only without the local user.
        if (withLocalUser) ExecInNamespace(m_prefix, conf);
        ::execl(kBinary, kBinary, conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return false;
    m_pid = pid;
    if (WaitUntilListening()) {
        m_startError.clear();
        if (withLocalUser) m_localMissing.clear();
        // RootIsSlash turns true only for the local-user setup, where logins are chrooted.
        m_chrooted = withLocalUser;
        return true;
    }
    // Kills a child that is running but never accepted connections. A child that already exited
    // left m_pid at -1, so Stop then does nothing.
    Stop();
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    m_startError = "vsftpd did not start: " + text.str();
    return false;
}

bool CVsftpd::WaitUntilListening() {
    // Polls every 10 ms for up to 10 s. A child that has exited is reaped by the WNOHANG wait, and
    // the wait ends at once as a failure.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        if (m_options.ipv6 ? CanConnectIpv6(m_port) : CanConnect(m_port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void CVsftpd::Stop() {
    // The negative pid sends SIGTERM to the whole process group the child set up with setpgid.
    // waitpid then reaps the listener, so no zombie is left.
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGTERM);  // the listener and the session processes it forked
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::string CVsftpd::Log() const {
    std::ifstream in(m_prefix + "/vsftpd.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CVsftpd::AddFile(const std::string& name, int64_t size, uint32_t seed) {
    const fs::path path = fs::path(m_root) / name;
    // Walks up from the file's folder while the path is longer than Root(), creating each level
    // and setting 0755 so vsftpd's processes can list it. "a/b/f" under Root() sets both a/b and
    // a.
    for (fs::path dir = path.parent_path(); dir.string().size() > m_root.size();
         dir = dir.parent_path()) {
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0755);
    }
    const std::string sha = WriteGeneratedFile(path.string(), size, seed);
    ::chmod(path.c_str(), 0644);
    return sha;
}

}  // namespace orv::test
