#include "protocols/Url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "protocols/ProtocolText.h"

namespace orv {

namespace {

constexpr std::string_view kUnsafeSet = "<>#%\"{}|\\^[]`~";
constexpr std::string_view kReservedSet = ";/?:@&=+$,";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsEscapeAt(std::string_view text, size_t i) {
    return text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
           HexValue(text[i + 2]) >= 0;
}

// Schemes are case-insensitive (RFC 3986 3.1): "HTTP://h/x" is an http URL.
TUrlScheme SchemeFromText(std::string_view scheme) {
    if (EqualsNoCase(scheme, "http")) return SchemeHttp;
    if (EqualsNoCase(scheme, "https")) return SchemeHttps;
    if (EqualsNoCase(scheme, "ftp")) return SchemeFtp;
    return SchemeOther;
}

// The port after the ":": the scheme's default when nothing is there, else decimal digits
// only, 1 to 65535. Anything else is no port: reading "70000" or "81abc" leniently would send
// the request to another server than the one named.
std::optional<uint16_t> ReadPort(std::string_view text, uint16_t fallback) {
    if (text.empty()) return fallback;
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<uint16_t>(value);
}

void SetUserInfo(CUrl& url, std::string_view info) {
    const size_t colon = info.find(':');
    if (colon == std::string_view::npos) {
        url.UserName = UrlUnescape(info);
        return;
    }
    url.UserName = UrlUnescape(info.substr(0, colon));
    url.Password = UrlUnescape(info.substr(colon + 1));
}

void SetPath(CUrl& url, std::string_view path) {
    url.Path = path;
    const size_t slash = url.Path.rfind('/');
    url.Directory = url.Path.substr(0, slash + 1);
    url.FileName = url.Path.substr(slash + 1);
}

// "[" IPv6address "]" (RFC 3986 3.2.2) as inet_pton reads it: hex groups, "::", an IPv4 tail.
// A zone index ("[fe80::1%25eth0]", RFC 6874) and the future forms ("[v1.x]") are refused: the
// connection layer could not honour them, and a wrong interface or a guess is worse than a
// clear error.
bool IsBracketedIpv6(std::string_view inside) {
    if (inside.empty() || inside.size() > 45) return false;  // INET6_ADDRSTRLEN - 1
    for (const char c : inside)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
              c == ':' || c == '.'))
            return false;
    in6_addr parsed{};
    return inet_pton(AF_INET6, std::string(inside).c_str(), &parsed) == 1;
}

bool SetHostAndPort(CUrl& url, std::string_view hostPart) {
    const uint16_t fallback = DefaultPort(url.Scheme);
    size_t colon = std::string_view::npos;
    if (hostPart.starts_with('[')) {
        // An IPv6 literal: the host is the address without its brackets; only ":port" may
        // follow them.
        const size_t close = hostPart.find(']');
        if (close == std::string_view::npos || !IsBracketedIpv6(hostPart.substr(1, close - 1)))
            return false;
        url.Host = hostPart.substr(1, close - 1);
        if (close + 1 < hostPart.size()) {
            if (hostPart[close + 1] != ':') return false;
            colon = close + 1;
        }
    } else {
        // Brackets belong around an IPv6 address only ("http://::1/" has no host either).
        if (hostPart.find_first_of("[]") != std::string_view::npos) return false;
        colon = hostPart.find(':');
        url.Host = hostPart.substr(0, colon);
    }
    const std::optional<uint16_t> port =
        colon == std::string_view::npos ? fallback : ReadPort(hostPart.substr(colon + 1), fallback);
    url.Port = port.value_or(0);
    return port.has_value();
}

}  // namespace

bool CUrl::Parse(std::string_view text) {
    Text = text;
    const size_t sep = text.find("://");
    if (sep == std::string_view::npos) return false;
    size_t begin = 0;
    while (begin < sep && IsTrimSpace(text[begin])) ++begin;
    Scheme = SchemeFromText(text.substr(begin, sep - begin));
    const std::string_view rest = text.substr(sep + 3);
    if (rest.empty()) return false;

    // The authority ends where the path, query or fragment begins; an "@" after that point
    // belongs to them ("http://h/get?mail=a@b.org" goes to h), never to the login.
    const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        SetUserInfo(*this, authority.substr(0, at));
        authority = authority.substr(at + 1);
    }
    // The fragment is the client's own: never sent, never part of a file name.
    std::string_view tail = rest.substr(authorityEnd);
    tail = tail.substr(0, tail.find('#'));
    if (tail.empty() || tail.front() == '/')
        SetPath(*this, tail.empty() ? std::string_view("/") : tail);
    else
        SetPath(*this, "/" + std::string(tail));  // "http://h?x=1" asks for "/?x=1"
    const bool port = SetHostAndPort(*this, authority);
    // A URL without a host would be sent to whatever an empty name resolves to.
    return port && !Host.empty();
}

std::string UrlAuthorityHost(std::string_view host) {
    if (host.find(':') == std::string_view::npos) return std::string(host);
    return "[" + std::string(host) + "]";
}

bool IsValidUrl(std::string_view text) {
    CUrl url;
    return url.Parse(text);
}

uint16_t DefaultPort(TUrlScheme scheme) {
    switch (scheme) {
        case SchemeHttp: return 80;
        case SchemeHttps: return 443;
        case SchemeFtp: return 21;
        default: return 0;
    }
}

std::string UrlEscape(std::string_view bytes, bool escapeReserved) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (IsEscapeAt(bytes, i)) {
            out.append(bytes.substr(i, 3));
            i += 2;
            continue;
        }
        const char c = bytes[i];
        const auto b = static_cast<unsigned char>(c);
        const bool escape =
            b <= 0x20 || b == 0x7F || kUnsafeSet.find(c) != std::string_view::npos ||
            (escapeReserved && kReservedSet.find(c) != std::string_view::npos);
        if (escape) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string UrlUnescape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (IsEscapeAt(bytes, i)) {
            out += static_cast<char>(HexValue(bytes[i + 1]) * 16 + HexValue(bytes[i + 2]));
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

std::string FileNameFromUrl(std::string_view urlText) {
    CUrl url;
    if (!url.Parse(urlText)) return {};
    const std::string_view name = std::string_view(url.FileName).substr(0, url.FileName.find('?'));
    if (name.empty()) return {};
    return Utf8OrLatin1(UrlUnescape(name));
}

}  // namespace orv
