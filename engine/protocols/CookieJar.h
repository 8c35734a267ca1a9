#pragma once
// CCookieJar: the engine's one in-memory cookie store, shared by every job and connection.
// Responses feed it their Set-Cookie values; requests without a cookie string of their own
// ask it for their Cookie field. When it holds nothing for a URL it answers from the browser
// cookie file named in the global settings (Netscape cookies.txt; no file, no cookies).
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Lock.h"

namespace orv {

struct TCookie {
    std::string name;    // may be empty
    std::string value;
    std::string path;    // begins and ends with "/" once stored
    std::string domain;  // ".host.name" or a dotted IPv4 address
    int64_t expires = 0; // seconds since 1970 UTC; 0: no expiry (kept while the engine runs)
    bool secure = false; // sent over HTTPS only

    bool IsExpired(int64_t now) const { return expires != 0 && now >= expires; }
};

// Parses one Set-Cookie value (no defaults from the URL applied). False when the value is
// empty, holds a control byte (tab apart), or its first piece holds more than one "=".
bool ParseSetCookie(std::string_view value, TCookie& cookie);

// Host against a cookie domain: an IPv4 address on either side matches only itself; names
// compare case-insensitively, and ".shop.test" matches "shop.test" and "dl.shop.test" but
// not "badshop.test".
bool CookieDomainMatches(std::string_view host, std::string_view domain);
// Cookie path against a URL directory (both taken with leading and trailing "/"): equal, or
// the directory begins with the path. Case-sensitive.
bool CookiePathMatches(std::string_view cookiePath, std::string_view directory);

class CGlobalSettings;

class CCookieJar {
public:
    // A server cannot fill the store, or make our requests too large for servers to take.
    static constexpr size_t kMaxCookiesPerResponse = 50;
    static constexpr size_t kMaxCookiesPerDomain = 150;
    static constexpr size_t kMaxCookieHeader = 8192;

    using TNowFunction = std::function<int64_t()>;  // seconds since 1970 UTC

    // now: the clock used for expiry; the system clock when empty.
    // settings: where the browser cookie file to fall back on is named (read at each lookup,
    // so a change applies to the next request); none: no fallback.
    explicit CCookieJar(TNowFunction now = {}, CGlobalSettings* settings = nullptr);

    // Stores, replaces (same domain, path and name) or deletes (an expired one) the cookie of
    // one Set-Cookie value received for urlText. False when the URL does not parse, the value
    // is malformed, or the cookie is refused (domain of fewer than three dot-separated pieces
    // or ending with ".", a public suffix such as ".co.uk" or ".github.io", domain not
    // matching the host, path not matching the directory). A domain that already holds
    // kMaxCookiesPerDomain cookies drops its oldest one for the new one.
    bool SetCookie(std::string_view urlText, std::string_view value);
    // Every Set-Cookie value of one response, in order; past kMaxCookiesPerResponse the rest
    // are ignored. Returns how many were stored.
    size_t SetCookies(std::string_view urlText, const std::vector<std::string>& values);

    // The Cookie field value for urlText: "name=value; ..." of every stored, unexpired cookie
    // whose domain and path match (secure ones only for https), longest path first, then
    // longest domain, as many as fit in kMaxCookieHeader bytes (one that does not fit is
    // left out, a shorter one after it may still go). When none matches, the browser cookie
    // file's answer, cut the same way. False (and out empty) when there is nothing to send.
    bool GetCookieHeader(std::string_view urlText, std::string& out);

    // A copy of the stored cookies in insertion order (tests and diagnostics).
    std::deque<TCookie> Snapshot();
    void Clear();

private:
    void RemoveExpired(int64_t now);
    std::string StoredCookieHeader(std::string_view urlText, int64_t now);

    TNowFunction m_now;
    CGlobalSettings* m_settings;
    CLock m_lock;
    std::deque<TCookie> m_cookies;  // guarded by m_lock
};

}  // namespace orv
