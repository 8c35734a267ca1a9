/*
 * Turns orvanth-get's argument list into TGetOptions and checks it. Each argument is matched in
 * one pass, taking its value from an inline "--name=value" or from the next argument, and numbers,
 * rates and the proxy URL are validated as they are read. URL patterns are expanded through
 * ExpandUrlGlob only after that pass, and the rules that span several options are checked then, so
 * an -o given before its URLs is judged on the final count. The first problem ends parsing with
 * its message, and "" means every argument was accepted. ParseRate and ParseProxy are also called
 * on their own, and ApplySettings in orvanth-get calls ParseProxy again.
 */
#include "GetOptions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "UrlGlob.h"

namespace orv::cli {

namespace {

// Accepts only a whole decimal number within [min, max]: strtol's end pointer must reach the
// terminator, so "12x" fails. errno is cleared first so that only an ERANGE from this call can
// fail it. The empty check is needed because strtol turns "" into 0 with end already at the
// terminator.
bool ParseInt(const std::string& text, long min, long max, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    out = static_cast<int>(value);
    return true;
}

// Gives the value of one hex digit in either case, or -1 for anything else, so the caller can test
// both digits of an escape before decoding it.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes in a proxy login, so "a%40b" yields "a@b". A '%' not followed by two hex
// digits is copied as it is. The test i + 2 < size keeps both digit reads inside the text, so "%4"
// at the end stays literal.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Accepts a run of at most 12 decimal digits with an optional k/K (×1024) or m/M (×1048576)
// suffix, so "500K" is 500 × 1024 = 512000. The digit limit keeps stoll and the multiplication
// inside int64_t: twelve nines times 1048576 is about 1.05e18. Results above INT32_MAX are refused
// because orvanth-get casts these values to int32_t for the engine. "0" gives 0; signs, spaces,
// decimals or a bare "K" give -1.
int64_t ParseRate(const std::string& text) {
    if (text.empty()) return -1;
    int64_t multiplier = 1;
    std::string digits = text;
    const char last = text.back();
    if (last == 'k' || last == 'K') multiplier = 1024;
    if (last == 'm' || last == 'M') multiplier = 1024 * 1024;
    if (multiplier != 1) digits.pop_back();
    if (digits.empty()) return -1;
    for (char c : digits)
        if (c < '0' || c > '9') return -1;
    if (digits.size() > 12) return -1;
    const int64_t value = std::stoll(digits) * multiplier;
    return value > INT32_MAX ? -1 : value;
}

std::string ParseProxy(const std::string& text, TProxyServer& out) {
    const size_t sep = text.find("://");
    if (sep == std::string::npos) return "proxy must look like socks5://host:port";
    std::string scheme = text.substr(0, sep);
    for (char& c : scheme)  // scheme names are case-insensitive
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (scheme == "socks4" || scheme == "socks4a")
        out.type = 1;
    else if (scheme == "socks5" || scheme == "socks5h")
        out.type = 2;
    else if (scheme == "http")
        out.type = 3;
    else
        return "unsupported proxy scheme '" + scheme + "'";
    std::string rest = text.substr(sep + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // The last '@' ends the login, so a password holding a raw '@' still parses. The first ':' in
    // the login separates user from password, so a colon inside a user name has to be written %3A.
    // Without any ':' only the user is set.
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string login = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const size_t colon = login.find(':');
        out.user = PercentDecode(login.substr(0, colon));
        if (colon != std::string::npos) out.password = PercentDecode(login.substr(colon + 1));
    }
    // A bracketed IPv6 address holds colons of its own: the port can only follow its "]".
    const size_t close = rest.empty() || rest[0] != '[' ? std::string::npos : rest.find(']');
    if (!rest.empty() && rest[0] == '[' &&
        (close == std::string::npos || (close + 1 < rest.size() && rest[close + 1] != ':')))
        return "bad proxy address";
    // For "[::1]:1080" the ']' is at 4 and the ':' at 5, which gives host "[::1]" (brackets kept)
    // and port 1080. "[::1]" alone takes the default port. Without a bracket the last ':' marks
    // the port, so "h:3128" gives host "h".
    const size_t colon = close != std::string::npos
                             ? (close + 1 < rest.size() ? close + 1 : std::string::npos)
                             : rest.rfind(':');
    if (colon == std::string::npos) {
        out.host = rest;
        // With no port given, HTTP takes 8080 and both SOCKS types take 1080.
        out.port = out.type == 3 ? 8080 : 1080;
    } else {
        out.host = rest.substr(0, colon);
        // The port must be 1 to 65535; "host:" fails here because ParseInt refuses the empty text
        // after the colon.
        if (!ParseInt(rest.substr(colon + 1), 1, 65535, out.port)) return "bad proxy port";
    }
    // Catches ":1080" and a login with nothing after its '@'.
    if (out.host.empty()) return "proxy host missing";
    return "";
}

std::string ParseGetOptions(const std::vector<std::string>& args, TGetOptions& out) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasInline = false;
        // Only long options take "=value", split at the first '=', so "--cookie=a=b" sets the
        // cookie to "a=b". A short form such as "-n=5" is not split and ends as an unknown option.
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
        // Takes the inline value when there is one; otherwise it consumes the following argument
        // by advancing i, so the outer loop skips it. It returns false when the list ends first.
        // An inline value may be empty, and options that need text check for that themselves.
        auto next = [&](std::string& target) -> bool {
            if (hasInline) {
                target = value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            target = args[++i];
            return true;
        };
        std::string v;
        auto need = [&](const char* name) { return std::string("option ") + name + " needs a value"; };
        if (arg == "-h" || arg == "--help") {
            out.showHelp = true;
        } else if (arg == "-V" || arg == "--version") {
            out.showVersion = true;
        } else if (arg == "-q" || arg == "--quiet") {
            out.quiet = true;
        } else if (arg == "-c" || arg == "--continue") {
            out.continueDownload = true;
        } else if (arg == "--no-check-certificate") {
            out.noCheckCertificate = true;
        } else if (arg == "--fsync") {
            out.fsync = true;
        } else if (arg == "-g" || arg == "--no-glob") {
            out.glob = false;
        } else if (arg == "-i" || arg == "--input-file") {
            if (!next(v) || v.empty()) return need("--input-file");
            // Standard input can feed one list only, so a second "-i -" is refused, while the same
            // file path given twice is read twice.
            if (v == "-" && std::find(out.inputFiles.begin(), out.inputFiles.end(), v) !=
                                out.inputFiles.end())
                return "standard input (-i -) can be read once only";
            out.inputFiles.push_back(v);
        } else if (arg == "-n" || arg == "--connections") {
            if (!next(v)) return need("--connections");
            if (!ParseInt(v, 1, 64, out.connections)) return "connections must be 1 to 64";
        } else if (arg == "-j" || arg == "--jobs") {
            if (!next(v)) return need("--jobs");
            if (!ParseInt(v, 1, 64, out.jobs)) return "jobs must be 1 to 64";
        } else if (arg == "-d" || arg == "--dir") {
            // --dir and --output refuse an empty value, since an empty field means the current
            // folder or no name given.
            if (!next(out.dir) || out.dir.empty()) return need("--dir");
        } else if (arg == "-o" || arg == "--output") {
            if (!next(out.output) || out.output.empty()) return need("--output");
        } else if (arg == "--referer") {
            if (!next(out.referer)) return need("--referer");
        } else if (arg == "--cookie") {
            if (!next(out.cookie)) return need("--cookie");
        } else if (arg == "--user") {
            if (!next(out.user)) return need("--user");
        } else if (arg == "--password") {
            if (!next(out.password)) return need("--password");
        } else if (arg == "--post-data") {
            if (!next(out.postData)) return need("--post-data");
            // postSet records --post-data even with an empty body, because CreateTask chooses POST
            // from this flag and skips an empty body text.
            out.postSet = true;
        } else if (arg == "--user-agent") {
            if (!next(out.userAgent)) return need("--user-agent");
        } else if (arg == "--limit-rate") {
            if (!next(v)) return need("--limit-rate");
            // A rate of 0 is accepted and leaves downloads unlimited, since ApplySettings sets a
            // limit only when limitRate > 0.
            out.limitRate = ParseRate(v);
            if (out.limitRate < 0) return "bad rate '" + v + "' (use e.g. 500K or 2M)";
        } else if (arg == "--retries") {
            // retries stays unset unless given, so ApplySettings leaves the engine's default in
            // place; the number is held in a local until it has been checked.
            int n;
            if (!next(v) || !ParseInt(v, 0, 1000000, n)) return "retries must be a number >= 0";
            out.retries = n;
        } else if (arg == "--retry-wait") {
            int n;
            if (!next(v) || !ParseInt(v, 0, 86400, n)) return "retry-wait must be 0 to 86400";
            out.retryWait = n;
        } else if (arg == "--lowest-speed-limit") {
            if (!next(v)) return need("--lowest-speed-limit");
            // N is a rate such as "1K" and S defaults to 60, so "1K/30" means 1024 bytes in 30
            // seconds and "1K" means 1024 bytes in 60. The text after '/' must be 1 to 86400.
            const size_t slash = v.find('/');
            const int64_t bytes = ParseRate(v.substr(0, slash));
            int seconds = 60;
            if (bytes < 0 || (slash != std::string::npos &&
                              !ParseInt(v.substr(slash + 1), 1, 86400, seconds)))
                return "bad lowest speed '" + v + "' (use e.g. 1K or 1K/60: bytes per seconds)";
            out.lowestSpeedBytes = bytes;
            out.lowestSpeedSeconds = seconds;
        } else if (arg == "--buffer-size") {
            int64_t n;
            // The 4096 minimum is checked on the parsed bytes, so "4K" passes and "4000" does not;
            // ParseRate's -1 for bad text also falls below it. The int cast cannot overflow
            // because ParseRate refuses anything above INT32_MAX.
            if (!next(v) || (n = ParseRate(v)) < 4096) return "buffer-size must be at least 4K";
            out.bufferSize = static_cast<int>(n);
        } else if (arg == "--load-cookies") {
            if (!next(out.loadCookies)) return need("--load-cookies");
        } else if (arg == "--resume") {
            if (!next(out.resumeStateFile) || out.resumeStateFile.empty()) return need("--resume");
        } else if (arg == "--proxy") {
            if (!next(out.proxy)) return need("--proxy");
            // The proxy is parsed here only to report a bad URL at once; the text itself is
            // stored, and ApplySettings parses it again.
            TProxyServer proxy;
            const std::string error = ParseProxy(out.proxy, proxy);
            if (!error.empty()) return error;
        } else if (arg == "--ca-certificate") {
            if (!next(out.caCertificate)) return need("--ca-certificate");
        } else if (arg == "--ftp-user") {
            if (!next(out.ftpUser)) return need("--ftp-user");
            out.ftpUserSet = true;
        } else if (arg == "--ftp-password") {
            if (!next(out.ftpPassword)) return need("--ftp-password");
            out.ftpPasswordSet = true;
        } else if (arg == "--") {
            // Everything after "--" is a URL, even text starting with '-'.
            for (++i; i < args.size(); ++i) out.urls.push_back(args[i]);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return "unknown option '" + arg + "'";
        } else {
            // Anything else, including a lone "-", is taken as a URL.
            out.urls.push_back(arg);
        }
    }
    // Help and version skip glob expansion and the cross-option rules, so "--help" with a bad
    // pattern or no URL still prints help.
    if (out.showHelp || out.showVersion) return "";
    // Each pattern is replaced by its addresses in order, and one bad pattern rejects the whole
    // command line.
    if (out.glob) {
        std::vector<std::string> expanded;
        for (const std::string& url : out.urls) {
            TGlobExpansion expansion = ExpandUrlGlob(url);
            if (!expansion.error.empty())
                return "bad address pattern '" + url + "': " + expansion.error +
                       " (--no-glob takes [ ] { } as they are)";
            for (std::string& one : expansion.urls) expanded.push_back(std::move(one));
        }
        out.urls = std::move(expanded);
    }
    // A --resume state file is a download of its own, so it stands in for a URL.
    if (out.urls.empty() && out.inputFiles.empty() && out.resumeStateFile.empty())
        return "no URL given";
    // Checked on the expanded list, so "-o x img[1-2].jpg" names two URLs and is refused, as is -o
    // together with any -i list.
    if (!out.output.empty() && (out.urls.size() > 1 || !out.inputFiles.empty()))
        return "--output takes one URL only (a list names its files with out= lines)";
    if (!out.resumeStateFile.empty() && (!out.urls.empty() || !out.inputFiles.empty()))
        return "--resume takes no URL";
    return "";
}

// The defaults named in this text (5 connections, 1 job, 4M buffer) repeat those of TGetOptions
// and kDefaultBufferSize in orvanth-get and are not read from them, so a changed default must be
// changed here too.
std::string UsageText() {
    return "Usage: orvanth-get [options] URL...\n"
           "Downloads each URL over several connections; resumes with -c.\n"
           "A URL may stand for several: img[01-10].jpg, [a-z], {one,two} (at most 10000).\n\n"
           "  -n, --connections N    connections per download (1-64, default 5)\n"
           "  -d, --dir DIR          folder to save into, made when missing (default: current\n"
           "                         folder)\n"
           "  -o, --output NAME      file name (one URL only)\n"
           "  -j, --jobs N           downloads at once (default 1)\n"
           "  -i, --input-file FILE  download the URLs listed in FILE (- reads standard\n"
           "                         input): one per line, # comments, an indented\n"
           "                         out=NAME line names the file of the URL above it\n"
           "  -g, --no-glob          take [ ] { } in URLs as they are\n"
           "  -c, --continue         resume from the state file of the output name; a file\n"
           "                         there without one, of the server's size, is complete\n"
           "      --resume FILE      resume from this state file (.cfg)\n"
           "      --referer URL      send this referer\n"
           "      --cookie TEXT      send this Cookie header\n"
           "      --load-cookies F   read cookies from a Netscape cookies.txt\n"
           "      --user U           login for the server (HTTP Basic or FTP)\n"
           "      --password P       password for the server\n"
           "      --post-data DATA   POST this body\n"
           "      --user-agent UA    User-Agent header\n"
           "      --limit-rate R     limit all downloads together (e.g. 500K, 2M)\n"
           "      --retries N        retries in a row per connection (default 10)\n"
           "      --retry-wait S     seconds between retries (default 5)\n"
           "      --lowest-speed-limit N[/S]  drop and retry a connection that moves fewer\n"
           "                         than N bytes in S seconds (default 1K/60; 0 off)\n"
           "      --buffer-size B    bytes held in memory for writing (default 4M)\n"
           "      --fsync            sync each completed file to disk before reporting it\n"
           "                         done (default off)\n"
           "      --proxy URL        socks4://, socks4a://, socks5:// or http:// proxy,\n"
           "                         optionally with user:password@\n"
           "      --no-check-certificate  do not verify the server certificate\n"
           "      --ca-certificate F trust the certificates in this PEM file too\n"
           "      --ftp-user U       FTP login when the URL names none\n"
           "      --ftp-password P   FTP password when the URL names none\n"
           "  -q, --quiet            no progress output\n"
           "  -V, --version          print the version\n"
           "  -h, --help             this text\n";
}

}  // namespace orv::cli
