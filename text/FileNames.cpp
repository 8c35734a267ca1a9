/*
 * Turns text from a server or a user into a usable file name, in steps the caller combines.
 * SanitizeFileName and CleanServerFileName both decode to UTF-16 first, so that each check sees
 * characters rather than single bytes, and then encode back. The first replaces path and control
 * characters and renames "." and "..", and the second replaces code points that do not show and
 * strips leading dots. FitFileName works on the UTF-8 bytes and uses CutUtf8, so shortening never
 * splits a character.
 */
#include "FileNames.h"

#include <utility>

#include "Utf16.h"

namespace orv {

namespace {

constexpr std::u16string_view kBadChars = u"\\/:*?\"<>|";

// Units below 32 are the control characters; every other rejected unit is one of the ASCII
// characters listed in kBadChars.
bool IsBadUnit(char16_t c) { return c < 32 || kBadChars.find(c) != std::u16string_view::npos; }

// Unicode category Cf (format characters), as of Unicode 15.
constexpr std::pair<char32_t, char32_t> kFormatRanges[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
    {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Checks DEL and the C1 block, then the two separators, then each inclusive [first, last] pair of
// kFormatRanges in turn; cp is a whole code point, so the supplementary-plane ranges can match.
bool IsHiddenFromView(char32_t cp) {
    if (cp >= 0x7F && cp <= 0x9F) return true;      // DEL and the C1 controls
    if (cp == 0x2028 || cp == 0x2029) return true;  // line and paragraph separators
    for (const auto& [first, last] : kFormatRanges) {
        if (cp >= first && cp <= last) return true;
    }
    return false;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest prefix of at most maxBytes bytes that ends on a character boundary.
std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
    // A text that already fits is returned whole, so text[cut] below is only read when cut < size.
    if (text.size() <= maxBytes) return text;
    // Starting at maxBytes, steps back while that byte continues a character, so the prefix stops
    // just before a lead byte. Example: "a" followed by a 2-byte character, maxBytes 2: text[2] is
    // a continuation byte, so cut moves to 1 and the result is "a".
    size_t cut = maxBytes;
    while (cut > 0 && IsContinuationByte(text[cut])) --cut;
    return text.substr(0, cut);
}

}  // namespace

std::string SanitizeFileName(std::string_view name) {
    std::u16string wide = WideFromNarrow(name);
    for (char16_t& c : wide) {
        if (IsBadUnit(c)) c = u'_';
    }
    // Only a name that is exactly "." or ".." is renamed; "..." or ".a" pass through.
    if (wide == u".") return "_";
    if (wide == u"..") return "__";
    return NarrowFromWide(wide);
}

std::string CleanServerFileName(std::string_view name) {
    const std::u16string wide = WideFromNarrow(name);
    std::u16string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        size_t units = 1;
        // A high surrogate followed by a low one is joined into one code point (D800 DC00 gives
        // 0x10000), so the range table is checked against the real character. A lone surrogate is
        // checked as it is and appended unchanged.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            units = 2;
        }
        if (IsHiddenFromView(cp))
            out += u'_';
        else
            out.append(wide, i, units);
        // Together with the loop's ++i, this skips the low surrogate that was consumed with the
        // pair.
        i += units - 1;
    }
    // Leading dots are removed only after replacement, so a '_' that stands for a hidden character
    // stops the stripping.
    const size_t first = out.find_first_not_of(u'.');
    return first == std::u16string::npos ? std::string() : NarrowFromWide(out.substr(first));
}

std::string FitFileName(std::string_view name, size_t maxBytes) {
    if (name.size() <= maxBytes) return std::string(name);
    // Example: "abcdefghij.txt" (14 bytes), maxBytes 10: the ".txt" extension takes 4 bytes, which
    // is no more than half of 10, so the stem is cut to 6 bytes and the result is "abcdef.txt". A
    // dot at 0 (".bashrc") or an extension longer than half the room means the whole name is cut
    // instead.
    const size_t dot = name.rfind('.');
    std::string_view extension;
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= maxBytes / 2)
        extension = name.substr(dot);
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    return std::string(CutUtf8(stem, maxBytes - extension.size())) + std::string(extension);
}

}  // namespace orv
