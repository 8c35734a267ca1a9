/*
 * Runs a real nginx for HTTP tests inside a temporary prefix. The constructor makes the folders
 * and an optional htpasswd file, then calls Start up to three times. Each Start takes a fresh free
 * port, writes the config for it, forks nginx and waits in WaitUntilListening until the port
 * answers or the child exits. A failed start stores the tail of nginx's error log in m_startError.
 * Stop, used by Start and the destructor, ends and reaps the process.
 */
#include "support/Nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/Htpasswd.h"
#include "support/TestData.h"

#include "support/LoopbackPorts.h"

namespace orv::test {

namespace fs = std::filesystem;

// Only checks that the binary is executable; it says nothing about whether it can start.
bool CNginx::Available() { return ::access(kBinary, X_OK) == 0; }

CNginx::CNginx(TNginxOptions options) : m_options(options) {
    char pattern[] = "/tmp/orvanth-nginx-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        m_startError = "cannot make a temporary folder";
        return;
    }
    m_prefix = pattern;
    m_root = m_prefix + "/www";
    // The config points logs and temp paths into these folders. "dir" gives tests a directory to
    // request without a trailing slash.
    for (const char* dir : {"/www", "/logs", "/temp"}) fs::create_directories(m_prefix + dir);
    fs::create_directories(m_root + "/dir");
    // A failed htpasswd write leaves m_startError set by WriteHtpasswd and returns before Start,
    // so IsRunning stays false.
    if (!m_options.basicUser.empty() &&
        !WriteHtpasswd(m_prefix + "/htpasswd", m_options.basicUser, m_options.basicPassword,
                       m_startError))
        return;
    // Each attempt picks a new port, because a port FreePort reported free can be taken before
    // nginx binds it. The loop stops at the first server that runs.
    for (int attempt = 0; attempt < 3 && !IsRunning(); ++attempt) Start();
}

CNginx::~CNginx() {
    Stop();
    if (!m_prefix.empty()) {
        std::error_code ignored;
        fs::remove_all(m_prefix, ignored);
    }
}

std::string CNginx::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void CNginx::WriteConfig() {
    const std::string& p = m_prefix;
    std::ofstream conf(p + "/nginx.conf");
    // absolute_redirect off makes directory redirects carry a relative Location. Every extra
    // location aliases the same root, so one file is reachable under each prefix.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << p << "/nginx.pid;\nerror_log " << p << "/logs/error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n  access_log " << p << "/logs/access.log;\n"
         << "  client_body_temp_path " << p << "/temp/body;\n"
         << "  proxy_temp_path " << p << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << p << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << p << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << p << "/temp/scgi;\n"
         << "  default_type application/octet-stream;\n  absolute_redirect off;\n"
         << "  server {\n    listen 127.0.0.1:" << m_port << ";\n    root " << m_root << ";\n"
         << "    location / { }\n"
         << "    location /norange/ { alias " << m_root << "/; max_ranges 0; }\n"
         << "    location /slow/ { alias " << m_root << "/; limit_rate " << m_options.limitRate
         << "; }\n"
         << "    location /gzip/ { alias " << m_root << "/; gzip on; gzip_types *; "
         << "gzip_min_length 0; gzip_http_version 1.0; }\n";
    // /private/ exists only when a Basic login was configured.
    if (!m_options.basicUser.empty())
        conf << "    location /private/ { alias " << m_root << "/; auth_basic \"orvanth\"; "
             << "auth_basic_user_file " << p << "/htpasswd; }\n";
    conf << "  }\n}\n";
}

bool CNginx::Start() {
    m_port = FreePort();
    // FreePort returns 0 when it could not bind or read back a port.
    if (m_port == 0) return false;
    WriteConfig();
    const std::string conf = m_prefix + "/nginx.conf";
    const std::string errorLog = m_prefix + "/logs/error.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(kBinary, kBinary, "-p", (m_prefix + "/").c_str(), "-c", conf.c_str(), "-e",
                errorLog.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return false;
    m_pid = pid;
    if (WaitUntilListening()) {
        m_startError.clear();
        return true;
    }
    // Stop ends a child that is still alive but never listened, so its log is complete before it
    // is read.
    Stop();
    m_startError = "nginx did not start: " + ErrorLog();
    return false;
}

bool CNginx::WaitUntilListening() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // WNOHANG notices an early exit without blocking. The child is then already reaped and
        // must not be signalled again.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;  // exited: the port was taken, or the config was refused
            return false;
        }
        if (CanConnect(m_port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void CNginx::Stop() {
    // Nothing to do when no start succeeded or the child was already reaped.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);  // fast shutdown
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::string CNginx::AddFile(const std::string& name, int64_t size, uint32_t seed) {
    // name may contain sub-folders such as "a/b.bin"; they are created first.
    const fs::path path = fs::path(m_root) / name;
    fs::create_directories(path.parent_path());
    return WriteGeneratedFile(path.string(), size, seed);
}

std::string CNginx::AddFile(const std::string& name, const std::string& contents) {
    const fs::path path = fs::path(m_root) / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
    // Returns an empty string when the write failed, the same convention as the generated-file
    // overload.
    return out.good() ? Sha256Hex(contents) : "";
}

std::string CNginx::ErrorLog() const {
    std::ifstream in(m_prefix + "/logs/error.log");
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    // Keeps only the last 2000 characters; a 5000-character log yields characters 3000 to 4999.
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace orv::test
