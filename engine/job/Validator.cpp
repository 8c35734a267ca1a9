/*
 * Picks which response field identifies a server file's version, and writes that choice into (or
 * reads it back from) the bytes that follow a state file's last field. A strong entity tag wins;
 * otherwise a Last-Modified date is used when Date is at least one second later. Every value,
 * whether read from a response or from a trailer, must pass IsUsable.
 */
#include "job/Validator.h"

#include "protocols/CookieDate.h"

namespace orv {

namespace {

constexpr std::string_view kTrailerMark = "OVAL";

// Visible ASCII and spaces only: what is kept is later sent in a request line.
bool IsPlainText(std::string_view value) {
    // Empty values and values over kMaxValidatorLength fail here, so any kept value fits the
    // trailer's 16-bit length.
    if (value.empty() || value.size() > kMaxValidatorLength) return false;
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // The byte is compared unsigned, so any byte above 0x7E fails rather than wrapping to a
        // negative char.
        if (u < 0x20 || u > 0x7E) return false;
    }
    return true;
}

// A strong tag: DQUOTE *etagc DQUOTE, where etagc is any visible character but DQUOTE.
bool IsStrongTag(std::string_view tag) {
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"' || !IsPlainText(tag))
        return false;
    const std::string_view inner = tag.substr(1, tag.size() - 2);
    // Two bare quotes pass with an empty inner part, while a weak tag such as W/"x" already failed
    // on its first byte.
    return inner.find_first_of("\" ") == std::string_view::npos;
}

bool IsUsable(TValidator::TKind kind, std::string_view value) {
    switch (kind) {
        case TValidator::kEntityTag: return IsStrongTag(value);
        case TValidator::kLastModified:
            // A date names its month; a bare number is not an HTTP date.
            return IsPlainText(value) &&
                   value.find_first_of("JFMASONDjfmasond") != std::string_view::npos &&
                   ParseCookieDate(value) > 0;
        case TValidator::kNone: break;
    }
    return false;
}

}  // namespace

TValidator ValidatorFromFields(std::string_view etag, std::string_view lastModified,
                               std::string_view date) {
    TValidator validator;
    if (IsStrongTag(etag)) {
        validator.kind = TValidator::kEntityTag;
        validator.value = etag;
        return validator;
    }
    // A weak or malformed tag falls through to this date check instead of ending the search.
    if (!IsUsable(TValidator::kLastModified, lastModified)) return validator;
    const int64_t modified = ParseCookieDate(lastModified);
    const int64_t sent = ParseCookieDate(date);
    // With modified 1000 and sent 1000 this fails (1000 < 1001), while sent 1001 passes; a Date
    // that does not parse also fails.
    if (sent < 0 || sent < modified + 1) return validator;
    validator.kind = TValidator::kLastModified;
    validator.value = lastModified;
    return validator;
}

bool ValidatorsDiffer(const TValidator& stored, const TValidator& seen) {
    return stored.IsKnown() && seen.IsKnown() && !(stored == seen);
}

std::string EncodeValidatorTrailer(const TValidator& validator) {
    if (!IsUsable(validator.kind, validator.value)) return {};
    std::string out(kTrailerMark);
    out.push_back(static_cast<char>(validator.kind));
    // Little-endian, so length 300 is written as 0x2C then 0x01.
    out.push_back(static_cast<char>(validator.value.size() & 0xFF));
    out.push_back(static_cast<char>(validator.value.size() >> 8));
    out += validator.value;
    return out;
}

TValidator DecodeValidatorTrailer(std::string_view rest) {
    // Seven bytes: the four mark bytes, then the kind, then two length bytes, which byte(4) to
    // byte(6) read.
    constexpr size_t kHead = kTrailerMark.size() + 3;
    if (rest.size() < kHead || !rest.starts_with(kTrailerMark)) return {};
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(rest[at]); };
    const unsigned kind = byte(4);
    const size_t length = byte(5) | (size_t{byte(6)} << 8);
    // The subtraction cannot wrap because size was checked against kHead, and any bytes past the
    // value reject the trailer.
    if (rest.size() - kHead != length) return {};
    if (kind != TValidator::kEntityTag && kind != TValidator::kLastModified) return {};
    const std::string_view value = rest.substr(kHead);
    if (!IsUsable(static_cast<TValidator::TKind>(kind), value)) return {};
    TValidator validator;
    validator.kind = static_cast<TValidator::TKind>(kind);
    validator.value = value;
    return validator;
}

}  // namespace orv
