#pragma once
// CNginx: a real nginx on 127.0.0.1 for tests, in a temporary prefix of its own (config,
// document root, logs, pid and temp folders), running in the foreground as one process under
// the current user, stopped and removed by the destructor.
//
//   if (!CNginx::Available()) GTEST_SKIP() << "nginx is not installed";
//   CNginx nginx;                                   // starts; check nginx.IsRunning()
//   std::string sha = nginx.AddFile("big.bin", 8 << 20, 42);
//   ... fetch nginx.Url("/big.bin") ...
//
// Locations, all serving the one document root:
//   /            byte ranges honoured;
//   /norange/    the same files with ranges off (a Range request gets 200);
//   /slow/       the same files with limit_rate (TNginxOptions::limitRate bytes per second);
//   /gzip/       the same files gzip-compressed on the fly for any type (chunked answers);
//   /private/    the same files behind Basic authorisation (TNginxOptions::basicUser).
// Directory requests without the trailing "/" get a 301 with a relative Location.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace orv::test {

struct TNginxOptions {
    int64_t limitRate = 256 * 1024;  // for /slow/
    // When basicUser is set: /private/ serves the same files behind Basic authorisation with
    // this login (an htpasswd file made by openssl passwd -apr1); other requests get 401.
    std::string basicUser{};
    std::string basicPassword{};
};

class CNginx {
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";
    static bool Available();

    explicit CNginx(TNginxOptions options = {});
    ~CNginx();
    CNginx(const CNginx&) = delete;
    CNginx& operator=(const CNginx&) = delete;

    bool IsRunning() const { return m_pid > 0; }
    // Why it did not start (with the end of nginx's error log).
    const std::string& StartError() const { return m_startError; }
    uint16_t Port() const { return m_port; }
    const std::string& Root() const { return m_root; }
    std::string Url(const std::string& path) const;

    // Writes size bytes of GenerateBytes(seed) to Root()/name (sub-folders are made) and
    // returns their SHA-256 in hex (empty on failure).
    std::string AddFile(const std::string& name, int64_t size, uint32_t seed);
    // Writes the given contents; returns their SHA-256.
    std::string AddFile(const std::string& name, const std::string& contents);

    std::string ErrorLog() const;

private:
    bool Start();
    void WriteConfig();
    bool WaitUntilListening();
    void Stop();

    TNginxOptions m_options;
    std::string m_prefix;
    std::string m_root;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    std::string m_startError;
};

}  // namespace orv::test
