// URL parsing, escaping and redirect resolution on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocols/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    orv::CUrl url;
    if (url.Parse(input)) {
        if (url.Directory + url.FileName != url.Path || url.Path.empty() || url.Path[0] != '/')
            std::abort();
        // The host is never empty and never takes a part of the path, query or login.
        if (url.Host.empty() || url.Host.find_first_of("/?#@") != std::string::npos)
            std::abort();
    }
    orv::FileNameFromUrl(input);

    // Escaping keeps every byte: unescaping the escaped form gives the input back.
    for (bool reserved : {false, true}) {
        const std::string escaped = orv::UrlEscape(input, reserved);
        if (orv::UrlUnescape(escaped) != orv::UrlUnescape(input)) std::abort();
        if (orv::UrlEscape(escaped, reserved) != escaped) std::abort();  // idempotent
    }

    // The first line is the location, the rest the current URL.
    const size_t newline = input.find('\n');
    const std::string_view location = input.substr(0, newline);
    const std::string_view current =
        newline == std::string_view::npos ? std::string_view("https://h:8443/a/b") :
                                            input.substr(newline + 1);
    const std::string next = orv::ResolveRedirect(location, current);
    if (!next.empty() && orv::IsValidUrl(current) && !location.empty() &&
        location.find_first_of(":@") == std::string_view::npos && !location.starts_with("//") &&
        !orv::IsValidUrl(next)) {
        std::abort();  // a relative location against a good URL always gives a good URL
    }
    return 0;
}
