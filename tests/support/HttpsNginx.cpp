/*
 * Runs a real nginx that serves HTTPS on a free loopback port, using a temporary prefix that holds
 * the given certificate and key. The constructor writes the certificate, key and config, then
 * forks nginx. It then polls the port until it accepts connections, and kills the child if it
 * never does. Url and AddFile build addresses and files for the running server. The destructor
 * stops the process and deletes the prefix.
 */
#include "support/HttpsNginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/LoopbackPorts.h"
#include "support/TestData.h"

namespace orv::test {


CHttpsNginx::CHttpsNginx(const std::string& certPem, const std::string& keyPem) {
    // Without an executable nginx the constructor returns before writing or starting anything.
    if (access("/usr/sbin/nginx", X_OK) != 0) return;
    char pattern[] = "/tmp/orvanth-https.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    m_prefix = pattern;
    std::filesystem::create_directories(m_prefix + "/root");
    std::filesystem::create_directories(m_prefix + "/logs");
    std::ofstream(m_prefix + "/cert.pem") << certPem;
    std::ofstream(m_prefix + "/key.pem") << keyPem;
    m_port = FreePort();
    std::ofstream conf(m_prefix + "/nginx.conf");
    // daemon off and master_process off keep nginx as the one forked process, so m_pid is the
    // server itself. All temp paths point into the prefix, so nothing is written outside it.
    conf << "worker_processes 1;\ndaemon off;\nmaster_process off;\npid " << m_prefix
         << "/nginx.pid;\nerror_log " << m_prefix << "/logs/error.log;\n"
         << "events { worker_connections 256; }\nhttp {\n  access_log off;\n"
         << "  client_body_temp_path " << m_prefix << "/body;\n  proxy_temp_path " << m_prefix
         << "/proxy;\n  fastcgi_temp_path " << m_prefix << "/fcgi;\n  uwsgi_temp_path "
         << m_prefix << "/uwsgi;\n  scgi_temp_path " << m_prefix << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << m_port << " ssl;\n    ssl_certificate "
         << m_prefix << "/cert.pem;\n    ssl_certificate_key " << m_prefix << "/key.pem;\n"
         << "    root " << m_prefix << "/root;\n  }\n}\n";
    conf.close();
    m_pid = fork();
    if (m_pid == 0) {
        // The child leads a process group of its own.
        setpgid(0, 0);
        freopen("/dev/null", "w", stderr);
        execl("/usr/sbin/nginx", "nginx", "-p", m_prefix.c_str(), "-c",
              (m_prefix + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit leaves the parent's copied stdio buffers and exit
        // handlers alone.
        _exit(127);
    }
    // Up to 500 polls 10 ms apart, about five seconds in all.
    for (int i = 0; i < 500 && !CanConnect(m_port); ++i) usleep(10000);
    // Never listened: kill and reap the child, and mark it gone so the destructor does not signal
    // it again.
    if (!CanConnect(m_port)) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

CHttpsNginx::~CHttpsNginx() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing out of the destructor.
    if (!m_prefix.empty()) std::filesystem::remove_all(m_prefix, ignored);
}

std::string CHttpsNginx::Url(const std::string& path, const std::string& host) const {
    return "https://" + host + ":" + std::to_string(m_port) + path;
}

std::string CHttpsNginx::AddFile(const std::string& name, int64_t size, uint32_t seed) {
    // Unlike CNginx::AddFile, no sub-folders are made, so name must sit directly in root.
    return WriteGeneratedFile(m_prefix + "/root/" + name, size, seed);
}

}  // namespace orv::test
