#include "protocols/CookieJar.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "core/GlobalSettings.h"
#include "protocols/BrowserCookieFile.h"
#include "protocols/CookieDate.h"
#include "protocols/ProtocolText.h"
#include "protocols/Url.h"

namespace orv {

namespace {

int64_t SystemNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string WithSlashes(std::string_view path) {
    std::string out(path);
    if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
    if (out.back() != '/') out += '/';
    return out;
}

std::string DomainWithDot(std::string_view domain) {
    if (IsDottedIPv4(domain) || domain.starts_with(".")) return std::string(domain);
    return "." + std::string(domain);
}

void ApplyAttributes(const std::map<std::string, std::string, std::less<>>& attributes,
                     TCookie& cookie) {
    if (auto it = attributes.find("expires"); it != attributes.end()) {
        // An unreadable date, or one at or before 1970 (the usual way to delete a cookie),
        // makes the cookie expired; 0 would otherwise mean "no expiry".
        const int64_t date = ParseCookieDate(it->second);
        cookie.expires = date <= 0 ? -1 : date;
    }
    if (auto it = attributes.find("domain"); it != attributes.end() && !it->second.empty()) {
        cookie.domain = DomainWithDot(it->second);
    }
    if (auto it = attributes.find("path"); it != attributes.end() && !it->second.empty()) {
        cookie.path = WithSlashes(it->second);
    }
    if (attributes.contains("secure")) cookie.secure = true;
}

bool IsAcceptable(const TCookie& cookie, const CUrl& url) {
    return SplitAll(cookie.domain, '.').size() >= 3 && !cookie.domain.ends_with(".") &&
           CookieDomainMatches(url.Host, cookie.domain) &&
           CookiePathMatches(cookie.path, url.Directory);
}

bool SameCookie(const TCookie& a, const TCookie& b) {
    return a.domain == b.domain && a.path == b.path && a.name == b.name;
}

}  // namespace

bool ParseSetCookie(std::string_view value, TCookie& cookie) {
    cookie = TCookie();
    if (value.empty()) return false;
    const std::vector<std::string_view> pieces = SplitAll(value, ';');
    const std::vector<std::string_view> first = SplitAll(pieces[0], '=');
    if (first.size() > 2) return false;
    if (first.size() == 2) cookie.name = Trim(first[0]);
    cookie.value = Trim(first.back());

    std::map<std::string, std::string, std::less<>> attributes;
    for (size_t i = 1; i < pieces.size(); ++i) {
        const std::vector<std::string_view> parts = SplitAll(pieces[i], '=');
        if (parts.size() == 2) {
            attributes[std::string(Trim(parts[0]))] = Trim(parts[1]);
        } else if (parts.size() == 1 && ToLowerAscii(Trim(parts[0])) == "secure") {
            attributes["secure"] = "";
        }
    }
    ApplyAttributes(attributes, cookie);
    return true;
}

bool CookieDomainMatches(std::string_view host, std::string_view domain) {
    if (IsDottedIPv4(host) || IsDottedIPv4(domain)) return host == domain;
    std::string h = ToLowerAscii(host);
    h.erase(0, std::min(h.find_first_not_of('.'), h.size()));
    const std::string d = DomainWithDot(ToLowerAscii(domain));
    return h == d || "." + h == d || h.ends_with(d);
}

bool CookiePathMatches(std::string_view cookiePath, std::string_view directory) {
    const std::string path = WithSlashes(cookiePath);
    return WithSlashes(directory).starts_with(path);
}

CCookieJar::CCookieJar(TNowFunction now) : m_now(now ? std::move(now) : SystemNow) {}

bool CCookieJar::SetCookie(std::string_view urlText, std::string_view value) {
    CLockHolder hold(m_lock);
    const int64_t now = m_now();
    RemoveExpired(now);
    CUrl url;
    TCookie cookie;
    if (!url.Parse(urlText) || !ParseSetCookie(value, cookie)) return false;
    if (cookie.domain.empty()) cookie.domain = DomainWithDot(url.Host);
    if (cookie.path.empty()) cookie.path = WithSlashes(url.Directory);
    if (!IsAcceptable(cookie, url)) return false;

    auto same = std::find_if(m_cookies.begin(), m_cookies.end(),
                             [&](const TCookie& c) { return SameCookie(c, cookie); });
    if (same == m_cookies.end()) {
        if (!cookie.IsExpired(now)) m_cookies.push_back(std::move(cookie));
    } else if (cookie.IsExpired(now)) {
        m_cookies.erase(same);
    } else {
        same->value = std::move(cookie.value);
        same->expires = cookie.expires;
        same->secure = cookie.secure;
    }
    return true;
}

bool CCookieJar::GetCookieHeader(std::string_view urlText, std::string& out) {
    int64_t now;
    {
        CLockHolder hold(m_lock);
        now = m_now();
        RemoveExpired(now);
        out = StoredCookieHeader(urlText, now);
    }
    if (out.empty()) {
        // The browser file is read outside the lock: it is only a fallback, and slow.
        CUrl url;
        const std::string file = GlobalSettings().GetCookieFile();
        if (!file.empty() && url.Parse(urlText)) out = ReadBrowserCookieHeader(file, url, now);
    }
    return !out.empty();
}

std::string CCookieJar::StoredCookieHeader(std::string_view urlText, int64_t now) {
    CUrl url;
    if (!url.Parse(urlText)) return {};
    std::vector<const TCookie*> matching;
    for (const TCookie& c : m_cookies) {
        if (CookieDomainMatches(url.Host, c.domain) && CookiePathMatches(c.path, url.Directory) &&
            !c.IsExpired(now) && (!c.secure || url.Scheme == SchemeHttps)) {
            matching.push_back(&c);
        }
    }
    std::stable_sort(matching.begin(), matching.end(), [](const TCookie* a, const TCookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->domain.size() > b->domain.size();
    });
    std::string header;
    for (const TCookie* c : matching) {
        if (!header.empty()) header += "; ";
        header += c->name + "=" + c->value;
    }
    return header;
}

void CCookieJar::RemoveExpired(int64_t now) {
    std::erase_if(m_cookies, [now](const TCookie& c) { return c.IsExpired(now); });
}

std::deque<TCookie> CCookieJar::Snapshot() {
    CLockHolder hold(m_lock);
    return m_cookies;
}

void CCookieJar::Clear() {
    CLockHolder hold(m_lock);
    m_cookies.clear();
}

CCookieJar& CookieJar() {
    static CCookieJar* jar = new CCookieJar();
    return *jar;
}

}  // namespace orv
