#pragma once
// Command-line options of orvanth-get, parsed apart from the downloads so they can be tested.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::cli {

struct TGetOptions {
    std::vector<std::string> urls;  // as given, or each pattern expanded (unless glob is off)
    // Address lists to read (-i; "-" is standard input), one address per line.
    std::vector<std::string> inputFiles;
    bool glob = true;  // "[01-10]" and "{a,b}" in addresses stand for several
    int connections = 5;  // 1 to 64
    std::string dir;      // empty: the current folder
    std::string output;   // one URL only
    int jobs = 1;         // downloads at once
    std::string referer, cookie, user, password, postData, userAgent;
    bool postSet = false;
    int64_t limitRate = 0;  // bytes per second, 0 none
    std::optional<int> retries, retryWait;
    std::optional<int> bufferSize;
    std::string loadCookies;
    bool continueDownload = false;
    std::string resumeStateFile;
    bool quiet = false;
    bool showVersion = false, showHelp = false;
    // Proxy and TLS.
    std::string proxy;  // socks4://, socks4a://, socks5://, http:// with optional user:pass@
    bool noCheckCertificate = false;
    std::string caCertificate;
    std::string ftpUser, ftpPassword;
    bool ftpUserSet = false, ftpPasswordSet = false;
    bool fsync = false;  // sync each completed file to disk before it counts as done
    // --lowest-speed-limit N[/S]: a connection moving fewer than N bytes in S seconds is
    // dropped and retried; unset keeps the engine's default, N 0 turns the check off.
    std::optional<int64_t> lowestSpeedBytes;
    int lowestSpeedSeconds = 60;
};

// Returns an error message, or "" when the arguments are good.
std::string ParseGetOptions(const std::vector<std::string>& args, TGetOptions& out);

// "500K" -> 512000, "2M" -> 2097152, "1000" -> 1000; -1 when malformed.
int64_t ParseRate(const std::string& text);

// The proxy server a --proxy URL names.
struct TProxyServer {
    int type = 0;  // 1 SOCKS4, 2 SOCKS5, 3 HTTP
    std::string host;
    int port = 0;
    std::string user, password;
};
// Parses a proxy URL; returns an error message or "".
std::string ParseProxy(const std::string& text, TProxyServer& out);

std::string UsageText();

}  // namespace orv::cli
