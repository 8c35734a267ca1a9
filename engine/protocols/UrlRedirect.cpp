// ResolveRedirect: relative references resolved as RFC 3986 section 5.2 does.
#include <vector>

#include "protocols/ProtocolText.h"
#include "protocols/Url.h"

namespace orv {

namespace {

// RFC 3986 scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) followed by ":".
bool HasScheme(std::string_view ref) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (ref.empty() || !alpha(ref[0])) return false;
    for (size_t i = 1; i < ref.size(); ++i) {
        const char c = ref[i];
        if (c == ':') return true;
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// remove_dot_segments (RFC 3986 5.2.4) for a path that begins with "/", done over the list
// of segments so that it stays linear for any length.
std::string RemoveDotSegments(std::string_view path) {
    const std::vector<std::string_view> segments = SplitAll(path.substr(1), '/');
    std::vector<std::string_view> kept;
    bool trailingSlash = false;
    for (std::string_view segment : segments) {
        trailingSlash = segment == "." || segment == "..";
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
    }
    std::string out = "/";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out.append(kept[i]);
    }
    if (trailingSlash && out.back() != '/') out += '/';
    return out;
}

// The parts of the current URL that a relative reference may inherit.
struct TBase {
    std::string scheme;     // "https"
    std::string authority;  // "https://user@h:8443", as written
    std::string path;       // "/a/b", without query
    std::string query;      // "?x=1" or empty
};

bool SplitBase(std::string_view text, TBase& base) {
    CUrl url;
    if (!url.Parse(text)) return false;
    const size_t sep = text.find("://");
    base.scheme = Trim(text.substr(0, sep));
    // The same end of the authority as Parse finds: the first "/", "?" or "#" after "://".
    const size_t authorityEnd = text.find_first_of("/?#", sep + 3);
    base.authority = text.substr(0, authorityEnd);
    std::string_view path = url.Path;
    path = path.substr(0, path.find('#'));
    const size_t query = path.find('?');
    base.path = path.substr(0, query);
    if (query != std::string_view::npos) base.query = path.substr(query);
    return true;
}

}  // namespace

std::string ResolveRedirect(std::string_view location, std::string_view currentUrl) {
    if (HasScheme(location)) return std::string(location);
    std::string_view ref = location.substr(0, location.find('#'));
    TBase base;
    if (ref.starts_with("//")) {
        if (!SplitBase(currentUrl, base)) return {};
        return base.scheme + ":" + std::string(ref);
    }
    if (!SplitBase(currentUrl, base)) return {};
    if (ref.empty()) return base.authority + base.path + base.query;
    if (ref.front() == '?') return base.authority + base.path + std::string(ref);

    const size_t queryPos = ref.find('?');
    const std::string_view refPath = ref.substr(0, queryPos);
    const std::string_view refQuery =
        queryPos == std::string_view::npos ? std::string_view() : ref.substr(queryPos);
    std::string merged;
    if (refPath.starts_with("/")) {
        merged = refPath;
    } else {
        merged = base.path.substr(0, base.path.rfind('/') + 1);
        merged.append(refPath);
    }
    return base.authority + RemoveDotSegments(merged) + std::string(refQuery);
}

}  // namespace orv
