#pragma once
// The browser cookie store: a Netscape-format cookies.txt file, as browsers export it and
// curl and wget read it. One cookie a line, seven tab-separated fields: domain,
// include-subdomains ("TRUE"/"FALSE"), path, secure ("TRUE"/"FALSE"), expiry (seconds since
// 1970 UTC, 0 for a session cookie), name, value. Lines starting with "#" are comments,
// except that the prefix "#HttpOnly_" before a domain marks an ordinary cookie line.
// Malformed lines are skipped.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/Url.h"

namespace orv {

struct TBrowserCookie {
    std::string domain;  // without the "#HttpOnly_" prefix and without a leading "."
    bool includeSubdomains = false;
    std::string path;
    bool secure = false;
    int64_t expires = 0;
    std::string name;
    std::string value;
};

// The cookies of the file's text, in file order.
std::vector<TBrowserCookie> ParseBrowserCookies(std::string_view text);

// What the browser would send to url at time now: "name=value; ..." of the unexpired
// cookies whose domain and path match (secure ones only over https), longest path first.
// A cookie with an empty name is sent as its value alone.
std::string BrowserCookieHeader(const std::vector<TBrowserCookie>& cookies, const CUrl& url,
                                int64_t now);

// Reads the file at path (at most 16 MiB of it) and answers for url; "" when the file
// cannot be read or holds nothing for url.
std::string ReadBrowserCookieHeader(const std::string& path, const CUrl& url, int64_t now);

}  // namespace orv
