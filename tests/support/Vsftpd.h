#pragma once
// CVsftpd: a real vsftpd on 127.0.0.1 for tests, with a generated config in a temporary
// folder of its own, passive mode on 127.0.0.1 with a small port range, anonymous access to
// Root(), stopped and removed by the destructor.
//
//   if (!CVsftpd::Available()) GTEST_SKIP() << "vsftpd is not installed";
//   CVsftpd ftp;                                     // check ftp.IsRunning()
//   std::string sha = ftp.AddFile("pub/a.bin", 1 << 20, 3);
//   ... fetch ftp.Url("/pub/a.bin") ...
//
// Run as root, it also offers a local user (kLocalUser / kLocalPassword, chrooted to
// Root()): vsftpd then runs in a mount namespace of its own where a copy of /etc/passwd and
// /etc/shadow with that user is mounted over the real files, so the machine's accounts are
// never changed. Otherwise (or when that cannot be set up) LocalUserMissing() says why and
// vsftpd runs as the launching user with anonymous access only.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace orv::test {

// Settings beyond the defaults above.
struct TVsftpdOptions {
    int maxPerIp = 0;             // max_per_ip: sessions per client address (0: no limit)
    bool logProtocol = false;     // log every session and reply (see CVsftpd::Log)
    int64_t anonMaxRate = 0;      // anon_max_rate: bytes per second per anonymous session
    bool ipv6 = false;            // listen on ::1 instead of 127.0.0.1 (Url() then names [::1])
};

class CVsftpd {
public:
    static constexpr const char* kBinary = "/usr/sbin/vsftpd";
    static constexpr const char* kLocalUser = "orvtest";
    static constexpr const char* kLocalPassword = "s3cret-Pw";
    static bool Available();

    CVsftpd();
    explicit CVsftpd(const TVsftpdOptions& options);
    ~CVsftpd();
    CVsftpd(const CVsftpd&) = delete;
    CVsftpd& operator=(const CVsftpd&) = delete;

    bool IsRunning() const { return m_pid > 0; }
    const std::string& StartError() const { return m_startError; }
    // Empty when the local user can log in; else why not.
    const std::string& LocalUserMissing() const { return m_localMissing; }
    // Whether logins see Root() as "/" (vsftpd chroots them only when it runs as root).
    bool RootIsSlash() const { return m_chrooted; }
    uint16_t Port() const { return m_port; }
    const std::string& Root() const { return m_root; }
    // "ftp://[login@]127.0.0.1:port" + path ("[::1]" instead with the ipv6 option).
    std::string Url(const std::string& path, const std::string& login = "") const;
    // The config vsftpd runs with.
    std::string Config() const;

    // Writes size bytes of GenerateBytes(seed) to Root()/name, world-readable; returns their
    // SHA-256 in hex (empty on failure).
    std::string AddFile(const std::string& name, int64_t size, uint32_t seed);
    // vsftpd's own log (with logProtocol: a "CONNECT" line per session, also for refused ones).
    std::string Log() const;

private:
    bool Start(bool withLocalUser);
    void WriteConfig(bool withLocalUser);
    bool WriteAccounts();
    bool WaitUntilListening();
    void Stop();

    std::string m_prefix;
    std::string m_root;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    std::string m_startError;
    std::string m_localMissing;
    bool m_chrooted = false;
    TVsftpdOptions m_options;
};

}  // namespace orv::test
