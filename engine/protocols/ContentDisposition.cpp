/*
 * Takes the file name from a Content-Disposition value, trying the percent-encoded extended form
 * first and the plain form when that is missing or does not decode.
 */
#include "protocols/ContentDisposition.h"

#include "protocols/ProtocolText.h"
#include "protocols/Url.h"

namespace orv {

namespace {

// Each end is checked on its own, so '"a' also loses its quote.
std::string_view StripOne(std::string_view text, char quote) {
    if (!text.empty() && text.back() == quote) text.remove_suffix(1);
    if (!text.empty() && text.front() == quote) text.remove_prefix(1);
    return text;
}

std::optional<std::string> PlainFileName(std::string_view value) {
    constexpr std::string_view kKey = "filename=";
    const size_t key = value.find(kKey);
    // This also leaves rest non-empty, so front() below is valid.
    if (key == std::string_view::npos || key + kKey.size() >= value.size()) return std::nullopt;
    std::string_view rest = value.substr(key + kKey.size());
    size_t end;
    if (rest.front() == '"' || rest.front() == '\'') {
        // Without a closing quote, npos takes the rest of the value.
        end = rest.find(rest.front(), 1);
        if (end != std::string_view::npos) ++end;  // keep the closing quote; stripped below
    } else {
        end = rest.find(';');
    }
    std::string_view name = rest.substr(0, end);
    name = StripOne(StripOne(name, '"'), '\'');
    return std::string(Trim(name));
}

// RFC 5987 ext-value: charset "'" [language] "'" value-chars.
std::optional<std::string> ExtendedFileName(std::string_view value) {
    constexpr std::string_view kKey = "filename*=";
    const size_t key = ToLowerAscii(value).find(kKey);
    if (key == std::string_view::npos) return std::nullopt;
    std::string_view rest = value.substr(key + kKey.size());
    // The extended value ends at ';' and may itself be quoted.
    rest = Trim(rest.substr(0, rest.find(';')));
    rest = StripOne(rest, '"');
    const size_t first = rest.find('\'');
    const size_t second = first == std::string_view::npos ? first : rest.find('\'', first + 1);
    // Both quotes are needed; the language between them is not used.
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view charset = Trim(rest.substr(0, first));
    // For example, 'UTF-8''a%20b.txt' gives charset 'UTF-8' and bytes 'a b.txt'.
    const std::string bytes = UrlUnescape(rest.substr(second + 1));
    std::string name;
    if (EqualsNoCase(charset, "utf-8")) {
        name = Utf8OrLatin1(bytes);
    } else if (EqualsNoCase(charset, "iso-8859-1")) {
        name = Latin1ToUtf8(bytes);
    } else {
        return std::nullopt;
    }
    name = Trim(name);
    // An empty name falls back to the plain form.
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

std::optional<std::string> FileNameFromContentDisposition(std::string_view value) {
    if (auto extended = ExtendedFileName(value)) return extended;
    return PlainFileName(value);
}

}  // namespace orv
