// A download from a server that listens on ::1 only, named by a bracketed URL: the connection
// goes to the IPv6 address and the server sees the Host field with its brackets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/EngineFixture.h"
#include "support/LoopbackPorts.h"
#include "support/Nginx.h"
#include "support/TestData.h"

namespace orv {
namespace {

using namespace test;
namespace fs = std::filesystem;

// nginx on [::1] alone, logging the Host field of every request.
class CIpv6Nginx {
public:
    // Makes a private temporary prefix with www and logs folders, then calls Start up to three
    // times until one records a pid. If mkdtemp fails, m_prefix stays empty and m_pid stays -1, so
    // IsRunning is false and the destructor removes nothing.
    CIpv6Nginx() {
        char pattern[] = "/tmp/orvanth-nginx6-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        m_prefix = pattern;
        fs::create_directories(m_prefix + "/www");
        fs::create_directories(m_prefix + "/logs");
        for (int attempt = 0; attempt < 3 && m_pid <= 0; ++attempt) Start();
    }
    // Stops nginx and reaps it before deleting its prefix. The error_code overload of remove_all
    // keeps a failed removal from throwing inside a destructor.
    ~CIpv6Nginx() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::error_code ignored;
        if (!m_prefix.empty()) fs::remove_all(m_prefix, ignored);
    }
    bool IsRunning() const { return m_pid > 0; }
    uint16_t Port() const { return m_port; }
    // Returns WriteGeneratedFile's result, which the test compares with FileSha256 of the
    // downloaded copy.
    std::string AddFile(const std::string& name, int64_t size, uint32_t seed) {
        return WriteGeneratedFile(m_prefix + "/www/" + name, size, seed);
    }
    // Holds one "host status" line per request, in the log_format written by Start. Gives an empty
    // string if nginx never wrote the file.
    std::string AccessLog() const {
        std::ifstream in(m_prefix + "/logs/access.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    // Every path nginx writes to (pid, logs, temp folders) lies under the prefix, and daemon off
    // with master_process off keeps the single process as the forked child, so m_pid is the
    // process to kill. The listen line takes only [::1] with ipv6only=on, so no IPv4 client can
    // reach it.
    void Start() {
        m_port = FreePort();
        const std::string& p = m_prefix;
        {
            std::ofstream conf(p + "/nginx.conf");
            conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                 << "pid " << p << "/nginx.pid;\nerror_log " << p << "/logs/error.log warn;\n"
                 << "events { worker_connections 64; }\n"
                 << "http {\n  log_format host '$http_host $status';\n"
                 << "  access_log " << p << "/logs/access.log host;\n"
                 << "  client_body_temp_path " << p << "/body;\n"
                 << "  proxy_temp_path " << p << "/proxy;\n"
                 << "  fastcgi_temp_path " << p << "/fastcgi;\n"
                 << "  uwsgi_temp_path " << p << "/uwsgi;\n"
                 << "  scgi_temp_path " << p << "/scgi;\n"
                 << "  server {\n    listen [::1]:" << m_port << " ipv6only=on;\n"
                 << "    root " << p << "/www;\n  }\n}\n";
        }
        const std::string conf = p + "/nginx.conf";
        const std::string errorLog = p + "/logs/error.log";
        // The child runs nginx in place of itself; _exit(127) if execl fails, so a failed child
        // never returns into the test code.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(CNginx::kBinary, CNginx::kBinary, "-p", (p + "/").c_str(), "-c",
                    conf.c_str(), "-e", errorLog.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0) return;
        // Polls for up to 10 seconds. A child that has already exited (for example, the port was
        // taken after FreePort chose it) leaves m_pid at -1 so the constructor retries with a new
        // port. A reachable port records the pid.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;  // port taken: try another
            if (CanConnectIpv6(m_port)) {
                m_pid = pid;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    std::string m_prefix;
    uint16_t m_port = 0;
    // Stays -1 until Start has seen the server accept a connection; IsRunning and the destructor
    // rely on this.
    pid_t m_pid = -1;
};

using Ipv6DownloadTest = CEngineFixture;

TEST_F(Ipv6DownloadTest, BracketedLoopbackAddressWithFourConnections) {
    if (!CNginx::Available()) GTEST_SKIP() << "nginx is not installed";
    CIpv6Nginx nginx;
    if (!nginx.IsRunning()) GTEST_SKIP() << "no IPv6 loopback here";
    const std::string sha = nginx.AddFile("v6.bin", 3 * 1024 * 1024 + 7, 61);
    // For example "[::1]:8080", the form nginx must log as the Host of every request.
    const std::string authority = "[::1]:" + std::to_string(nginx.Port());

    const TDownloadResult r =
        RunDownload({"http://" + authority + "/v6.bin", folder.Path(), "v6.bin", 4});
    ASSERT_EQ(r.state, 3) << "error " << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + "v6.bin"), sha);
    // Every request carried the bracketed authority (nginx would answer 400 to a bare one).
    const std::string log = nginx.AccessLog();
    ASSERT_FALSE(log.empty());
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // The host field before the first space must be the whole bracketed authority, and the
        // status must start with 20, as 200 or 206 do.
        EXPECT_EQ(line.substr(0, line.find(' ')), authority) << line;
        EXPECT_NE(line.find(" 20"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace orv
