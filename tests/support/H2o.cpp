/*
 * Starts, probes and stops an h2o child process for tests. The constructor makes a private
 * temporary folder with a www document root and tries Start up to three times. Each Start picks a
 * free port, writes a config with a static /files root and a /chunked mruby handler, and forks and
 * execs h2o. It then polls until the port accepts, the child exits, or 10 s pass. Stop sends
 * SIGTERM and reaps the child; the destructor stops it and then removes the folder.
 */
#include "support/H2o.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/LoopbackPorts.h"
#include "support/TestData.h"

namespace orv::test {

namespace fs = std::filesystem;

namespace {
constexpr const char* kChunkPiece = "0123456789abcdef";
// 16 bytes × 8192 = 131072 bytes of repeated text per chunk, before its "end of chunk" line.
constexpr int kChunkRepeat = 8192;  // 128 KiB a chunk
constexpr int kChunks = 3;
}  // namespace

bool CH2o::Available() { return ::access(kBinary, X_OK) == 0; }

std::string CH2o::ChunkedBody() {
    std::string body;
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        // This must match what the mruby handler in Start yields, built from the same three
        // constants; chunk 0 ends with "end of chunk 0\n".
        for (int i = 0; i < kChunkRepeat; ++i) body += kChunkPiece;
        body += "end of chunk " + std::to_string(chunk) + "\n";
    }
    return body;
}

CH2o::CH2o() {
    char pattern[] = "/tmp/orvanth-h2o-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        m_startError = "cannot make a temporary folder";
        return;
    }
    m_prefix = pattern;
    // h2o started as root serves as "nobody": the folder must be readable by others.
    ::chmod(m_prefix.c_str(), 0755);
    fs::create_directories(m_prefix + "/www");
    // Each try picks a fresh port; after three failed starts, StartError holds the last reason.
    for (int attempt = 0; attempt < 3 && !IsRunning(); ++attempt) Start();
}

CH2o::~CH2o() {
    Stop();
    if (!m_prefix.empty()) {
        std::error_code ignored;
        fs::remove_all(m_prefix, ignored);
    }
}

std::string CH2o::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

bool CH2o::Start() {
    // FreePort giving 0 is taken as failure.
    m_port = FreePort();
    if (m_port == 0) return false;
    const std::string conf = m_prefix + "/h2o.conf";
    {
        std::ofstream out(conf);
        out << "listen:\n  host: 127.0.0.1\n  port: " << m_port << "\n"
            << "error-log: " << m_prefix << "/error.log\n"
            << "hosts:\n  \"127.0.0.1:" << m_port << "\":\n    paths:\n"
            << "      \"/chunked\":\n        mruby.handler: |\n"
            << "          Proc.new do |env|\n"
            << "            body = Object.new\n"
            << "            def body.each\n"
            << "              " << kChunks << ".times do |i|\n"
            << "                yield \"" << kChunkPiece << "\" * " << kChunkRepeat
            << " + \"end of chunk #{i}\\n\"\n"
            << "              end\n"
            << "            end\n"
            << "            [200, {\"content-type\" => \"application/octet-stream\"}, body]\n"
            << "          end\n"
            << "      \"/files\":\n        file.dir: " << m_prefix << "/www\n";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string log = m_prefix + "/out.log";
        // The child sends its output to out.log so Log can show it. Exit code 126 means the
        // redirection failed, and 127 means exec failed.
        if (!std::freopen(log.c_str(), "w", stdout) || !std::freopen(log.c_str(), "a", stderr))
            ::_exit(126);
        ::execl(kBinary, kBinary, "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return false;
    m_pid = pid;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // The child has already exited: polling stops, and m_pid is cleared so Stop does nothing.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        if (CanConnect(m_port)) {
            m_startError.clear();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After the 10 s run out, a child still running is killed before the error is recorded.
    Stop();
    m_startError = "h2o did not start: " + Log();
    return false;
}

void CH2o::Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::string CH2o::AddFile(const std::string& name, int64_t size, uint32_t seed) {
    const fs::path path = fs::path(m_prefix) / "www" / name;
    fs::create_directories(path.parent_path());
    const std::string sha = WriteGeneratedFile(path.string(), size, seed);
    ::chmod(path.c_str(), 0644);
    return sha;
}

std::string CH2o::Log() const {
    std::stringstream text;
    for (const char* name : {"/out.log", "/error.log"}) {
        std::ifstream in(m_prefix + name);
        text << in.rdbuf();
    }
    std::string all = text.str();
    // Only the last 2000 characters are kept, so the start error stays short.
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace orv::test
