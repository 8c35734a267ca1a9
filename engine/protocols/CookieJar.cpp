/*
 * Keeps cookies from Set-Cookie values and builds the Cookie header for a request. SetCookie
 * parses a value, fills the domain and path from the URL and refuses a domain that does not fit
 * the host. It then adds, replaces or deletes the entry with the same domain, path and name.
 * GetCookieHeader joins the stored matches, longest path first, within kMaxCookieHeader, and falls
 * back to the browser cookie file only when nothing stored matches. m_lock guards the deque, and
 * each locked operation first drops expired cookies.
 */
#include "protocols/CookieJar.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include <libpsl.h>

#include "core/GlobalSettings.h"
#include "protocols/BrowserCookieFile.h"
#include "protocols/CookieDate.h"
#include "protocols/ProtocolText.h"
#include "protocols/Url.h"

namespace orv {

namespace {

// The clock used when the jar is made without a now function.
int64_t SystemNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string WithSlashes(std::string_view path) {
    std::string out(path);
    // 'a/b' becomes '/a/b/', and an empty path becomes '/'.
    if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
    if (out.back() != '/') out += '/';
    return out;
}

std::string DomainWithDot(std::string_view domain) {
    // The leading dot lets the domain match its subdomains; dotted IPv4 addresses stay as they
    // are.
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
    // An empty domain or path value is ignored, leaving it to the URL defaults in SetCookie.
    if (auto it = attributes.find("domain"); it != attributes.end() && !it->second.empty()) {
        cookie.domain = DomainWithDot(it->second);
    }
    if (auto it = attributes.find("path"); it != attributes.end() && !it->second.empty()) {
        cookie.path = WithSlashes(it->second);
    }
    if (attributes.contains("secure")) cookie.secure = true;
}

// The system's public suffix list (the newer of the installed file and the library's own
// copy); none when neither can be loaded, and then only the three-piece rule guards.
const psl_ctx_t* PublicSuffixes() {
    // Loaded once, on first use, and shared by every caller.
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest != nullptr ? latest : psl_builtin();
    }();
    return list;
}

// A cookie for "co.uk" or "github.io" would reach every site under it.
bool IsPublicSuffixDomain(std::string_view host, std::string_view domain) {
    const psl_ctx_t* list = PublicSuffixes();
    if (list == nullptr) return false;
    std::string bare = ToLowerAscii(domain);
    // Leading dots are removed; min turns the npos of an all-dot string into erasing the whole
    // string.
    bare.erase(0, std::min(bare.find_first_not_of('.'), bare.size()));
    // The library returns nonzero for an acceptable domain, so zero means the domain is refused.
    return psl_is_cookie_domain_acceptable(list, ToLowerAscii(host).c_str(), bare.c_str()) == 0;
}

bool IsIpLiteral(std::string_view host) {
    return IsDottedIPv4(host) || host.find(':') != std::string_view::npos;
}

bool IsAcceptable(const TCookie& cookie, const CUrl& url) {
    if (IsIpLiteral(url.Host)) {
        // An address has no parent domains: only a cookie for exactly that address.
        std::string_view domain = cookie.domain;
        if (domain.starts_with(".")) domain.remove_prefix(1);
        if (domain != url.Host) return false;
        return CookiePathMatches(cookie.path, url.Directory);
    }
    // '.example.com' splits into '', 'example' and 'com', three pieces, so it may pass. '.com'
    // gives two pieces and is refused, as is a domain ending in a dot.
    return SplitAll(cookie.domain, '.').size() >= 3 && !cookie.domain.ends_with(".") &&
           CookieDomainMatches(url.Host, cookie.domain) &&
           !IsPublicSuffixDomain(url.Host, cookie.domain) &&
           CookiePathMatches(cookie.path, url.Directory);
}

// Whole "name=value" pieces while they fit in the limit; one that does not fit is skipped.
void AppendCookie(std::string& header, std::string_view piece) {
    const size_t separator = header.empty() ? 0 : 2;
    // A piece that does not fit is dropped, but a shorter later piece may still be added.
    if (header.size() + separator + piece.size() > CCookieJar::kMaxCookieHeader) return;
    if (separator != 0) header += "; ";
    header += piece;
}

std::string CutCookieHeader(std::string_view header) {
    // A header within the limit is kept as read; a longer one is rebuilt piece by piece.
    if (header.size() <= CCookieJar::kMaxCookieHeader) return std::string(header);
    std::string out;
    for (std::string_view piece : SplitAll(header, ';')) {
        piece = Trim(piece);
        if (!piece.empty()) AppendCookie(out, piece);
    }
    return out;
}

bool SameCookie(const TCookie& a, const TCookie& b) {
    // The value plays no part: a cookie with the same three keys replaces the stored one.
    return a.domain == b.domain && a.path == b.path && a.name == b.name;
}

}  // namespace

bool ParseSetCookie(std::string_view value, TCookie& cookie) {
    cookie = TCookie();
    if (value.empty()) return false;
    // Control bytes have no place in a cookie; sent back, they would reach the next server's
    // head as they came.
    for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x20 ? c != '\t' : c == 0x7F) return false;
    const std::vector<std::string_view> pieces = SplitAll(value, ';');
    const std::vector<std::string_view> first = SplitAll(pieces[0], '=');
    // 'a=b=c' is refused; 'abc' alone gives an empty name and the value 'abc'.
    if (first.size() > 2) return false;
    if (first.size() == 2) cookie.name = Trim(first[0]);
    cookie.value = Trim(first.back());

    std::map<std::string, std::string, std::less<>> attributes;
    for (size_t i = 1; i < pieces.size(); ++i) {
        const std::vector<std::string_view> parts = SplitAll(pieces[i], '=');
        // Attributes with '=' are stored, and a later one overwrites an earlier one of the same
        // name. The only bare flag kept is Secure, in any letter case.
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
    // Cookie path '/docs' matches directory '/docs/a/' but not '/docsx/', since both get slashes
    // at each end before the prefix check.
    return WithSlashes(directory).starts_with(path);
}

CCookieJar::CCookieJar(TNowFunction now, CGlobalSettings* settings)
    : m_now(now ? std::move(now) : SystemNow), m_settings(settings) {}

bool CCookieJar::SetCookie(std::string_view urlText, std::string_view value) {
    CLockHolder hold(m_lock);
    const int64_t now = m_now();
    // Expired cookies go first, so the search and the per-domain count below see only live ones.
    RemoveExpired(now);
    CUrl url;
    TCookie cookie;
    if (!url.Parse(urlText) || !ParseSetCookie(value, cookie)) return false;
    // The defaults come from the URL: its host with a leading dot, and its directory.
    if (cookie.domain.empty()) cookie.domain = DomainWithDot(url.Host);
    if (cookie.path.empty()) cookie.path = WithSlashes(url.Directory);
    if (!IsAcceptable(cookie, url)) return false;

    auto same = std::find_if(m_cookies.begin(), m_cookies.end(),
                             [&](const TCookie& c) { return SameCookie(c, cookie); });
    if (same == m_cookies.end()) {
        // An already expired cookie with no stored match is not stored, yet it counts as handled.
        if (cookie.IsExpired(now)) return true;
        const auto sameDomain = [&](const TCookie& c) { return c.domain == cookie.domain; };
        // At the limit, the first cookie of that domain in the deque, the oldest one added, is
        // removed to make room.
        if (static_cast<size_t>(std::count_if(m_cookies.begin(), m_cookies.end(), sameDomain)) >=
            kMaxCookiesPerDomain)
            m_cookies.erase(std::find_if(m_cookies.begin(), m_cookies.end(), sameDomain));
        m_cookies.push_back(std::move(cookie));
    } else if (cookie.IsExpired(now)) {
        m_cookies.erase(same);
    } else {
        // Updated in place, so the cookie keeps its position in the deque.
        same->value = std::move(cookie.value);
        same->expires = cookie.expires;
        same->secure = cookie.secure;
    }
    return true;
}

size_t CCookieJar::SetCookies(std::string_view urlText, const std::vector<std::string>& values) {
    size_t stored = 0;
    // Values past kMaxCookiesPerResponse are ignored.
    const size_t count = std::min(values.size(), kMaxCookiesPerResponse);
    for (size_t i = 0; i < count; ++i) stored += SetCookie(urlText, values[i]) ? 1 : 0;
    return stored;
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
        const std::string file = m_settings != nullptr ? m_settings->GetCookieFile() : "";
        if (!file.empty() && url.Parse(urlText))
            out = CutCookieHeader(ReadBrowserCookieHeader(file, url, now));
    }
    return !out.empty();
}

std::string CCookieJar::StoredCookieHeader(std::string_view urlText, int64_t now) {
    if (m_cookies.empty()) return {};  // most downloads: no URL to parse
    CUrl url;
    if (!url.Parse(urlText)) return {};
    std::vector<const TCookie*> matching;
    for (const TCookie& c : m_cookies) {
        if (CookieDomainMatches(url.Host, c.domain) && CookiePathMatches(c.path, url.Directory) &&
            !c.IsExpired(now) && (!c.secure || url.Scheme == SchemeHttps)) {
            matching.push_back(&c);
        }
    }
    // Longer paths come first, then longer domains; stable_sort keeps the stored order among
    // equals.
    std::stable_sort(matching.begin(), matching.end(), [](const TCookie* a, const TCookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->domain.size() > b->domain.size();
    });
    std::string header;
    std::string piece;
    for (const TCookie* c : matching) {
        piece.assign(c->name).append("=").append(c->value);
        AppendCookie(header, piece);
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

}  // namespace orv
