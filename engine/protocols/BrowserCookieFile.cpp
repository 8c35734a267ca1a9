/*
 * Turns the text of a cookies.txt file into cookie records, then builds from them the Cookie
 * header value for one URL. ReadBrowserCookieHeader loads the file and ParseBrowserCookies keeps
 * the lines ParseLine accepts. BrowserCookieHeader then filters those cookies by expiry, host,
 * path and scheme and orders them by path length. Every call reads and parses the file again.
 */
#include "protocols/BrowserCookieFile.h"

#include <algorithm>
#include <fstream>

#include "protocols/ProtocolText.h"

namespace orv {

namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

bool ParseLine(std::string_view line, TBrowserCookie& cookie) {
    // The HttpOnly prefix is tested before the plain "#" test, since otherwise every HttpOnly line
    // would be dropped as a comment.
    if (line.starts_with(kHttpOnlyPrefix)) {
        line.remove_prefix(kHttpOnlyPrefix.size());
    } else if (line.starts_with("#")) {
        return false;
    }
    const std::vector<std::string_view> fields = SplitAll(line, '\t');
    // Fields past the seventh are ignored, and fewer than seven reject the line.
    if (fields.size() < 7) return false;
    const auto expires = ParseStrictDecimal(Trim(fields[4]));
    if (!expires || fields[0].empty()) return false;
    std::string_view domain = fields[0];
    cookie.includeSubdomains = EqualsNoCase(Trim(fields[1]), "TRUE");
    // A leading dot turns on subdomains even when field 1 says FALSE.
    if (domain.starts_with(".")) {
        domain.remove_prefix(1);
        cookie.includeSubdomains = true;
    }
    cookie.domain = ToLowerAscii(domain);
    cookie.path = fields[2].empty() ? "/" : std::string(fields[2]);
    cookie.secure = EqualsNoCase(Trim(fields[3]), "TRUE");
    cookie.expires = *expires;
    cookie.name = fields[5];
    cookie.value = Trim(fields[6]);
    return true;
}

bool HostMatches(const TBrowserCookie& cookie, std::string_view host) {
    const std::string h = ToLowerAscii(host);
    if (h == cookie.domain) return true;
    // Domain "example.com" with subdomains matches "a.example.com" but not "badexample.com",
    // because the dot is required.
    return cookie.includeSubdomains && h.ends_with("." + cookie.domain);
}

// RFC 6265 path-match against the request path (without query).
bool PathMatches(std::string_view cookiePath, std::string_view requestPath) {
    if (!requestPath.starts_with(cookiePath)) return false;
    // Cookie path "/docs" matches "/docs" and "/docs/a" but not "/docsx"; "/docs/" matches
    // anything below it.
    return requestPath.size() == cookiePath.size() || cookiePath.ends_with("/") ||
           requestPath[cookiePath.size()] == '/';
}

}  // namespace

std::vector<TBrowserCookie> ParseBrowserCookies(std::string_view text) {
    std::vector<TBrowserCookie> cookies;
    for (std::string_view line : SplitAll(text, '\n')) {
        // Strips the CR of CRLF line endings so the last field holds no stray byte.
        if (line.ends_with("\r")) line.remove_suffix(1);
        TBrowserCookie cookie;
        if (ParseLine(line, cookie)) cookies.push_back(std::move(cookie));
    }
    return cookies;
}

std::string BrowserCookieHeader(const std::vector<TBrowserCookie>& cookies, const CUrl& url,
                                int64_t now) {
    const std::string_view fullPath = url.Path;
    const std::string_view path = fullPath.substr(0, fullPath.find_first_of("?#"));
    std::vector<const TBrowserCookie*> matching;
    for (const TBrowserCookie& c : cookies) {
        // An expiry of 0 never expires, and any other expiry counts as passed once now reaches it.
        const bool expired = c.expires != 0 && now >= c.expires;
        if (!expired && HostMatches(c, url.Host) && PathMatches(c.path, path) &&
            (!c.secure || url.Scheme == SchemeHttps)) {
            matching.push_back(&c);
        }
    }
    // The sort is stable, so cookies whose paths have equal length keep their file order.
    std::stable_sort(matching.begin(), matching.end(),
                     [](auto* a, auto* b) { return a->path.size() > b->path.size(); });
    std::string header;
    for (const TBrowserCookie* c : matching) {
        if (!header.empty()) header += "; ";
        header += c->name.empty() ? c->value : c->name + "=" + c->value;
    }
    return header;
}

std::string ReadBrowserCookieHeader(const std::string& path, const CUrl& url, int64_t now) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string text;
    char chunk[65536];
    // Reading stops once the text holds at least kMaxFileBytes or a read yields nothing; a short
    // final chunk is still appended.
    while (text.size() < kMaxFileBytes && file.read(chunk, sizeof chunk).gcount() > 0) {
        text.append(chunk, static_cast<size_t>(file.gcount()));
    }
    return BrowserCookieHeader(ParseBrowserCookies(text), url, now);
}

}  // namespace orv
