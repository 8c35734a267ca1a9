/*
 * Formats sizes, durations and the one-line progress display of orvanth-get, and escapes names
 * before they reach the terminal. TerminalSafe walks its input with DecodeUtf8. It copies
 * well-formed characters and turns malformed bytes and control or bidirectional code points into
 * ASCII escapes. ProgressLine then shortens that escaped text with CutPoint, which depends on it
 * being valid UTF-8.
 */
#include "Progress.h"

#include <cstdio>

namespace orv::cli {

// Below 1024 the exact count is printed. Above that, the value is divided by 1024 until it is
// under 1024 or reaches TiB, so 1536 gives "1.5KiB" and 5 PiB shows as "5120.0TiB".
std::string FormatBytes(int64_t bytes) {
    if (bytes < 0) return "?";
    static const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + "B";
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%s", value, units[unit]);
    return text;
}

// Hours drop the seconds, so 3725 gives "1h02m" while 125 gives "2m05s".
std::string FormatDuration(int64_t seconds) {
    if (seconds < 0) return "?";
    char text[32];
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(seconds));
    else if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60));
    return text;
}

namespace {

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the bytes there are not
// a well-formed sequence (overlong forms and surrogates included).
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t& cp) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    uint32_t minimum;
    // Leads C0 and C1 are refused outright because they could only start overlong two-byte forms,
    // and F5 to FF would exceed U+10FFFF. For example, C3 A9 yields cp = 0x03 << 6 | 0x29 = 0xE9
    // with length 2.
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The minimum catches overlong three- and four-byte forms such as E0 80 80 (cp 0). The upper
    // bound refuses F4 sequences above U+10FFFF, and the middle range refuses surrogates.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

// Covers the C0, DEL and C1 controls, the bidirectional embeddings and overrides, the isolates,
// and the three directional marks.
bool IsUnsafeCodePoint(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C;
}

// Where a text of at most room bytes may end without splitting a UTF-8 character.
size_t CutPoint(std::string_view text, size_t room) {
    // Expects well-formed UTF-8, as TerminalSafe's output is. It returns the end of the last whole
    // character that fits in room, or 0 when even the first one does not fit.
    size_t end = 0;
    uint32_t cp;
    for (size_t i = 0; i < text.size();) {
        const size_t length = DecodeUtf8(text, i, cp);  // the text is already safe: never 0
        if (i + length > room) break;
        i += length;
        end = i;
    }
    return end;
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[12];
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t length = DecodeUtf8(text, i, cp);
        // A byte that starts no valid sequence is escaped alone, and decoding resumes at the next
        // byte, so one bad byte does not swallow the characters after it.
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escape;
            ++i;
            continue;
        }
        if (IsUnsafeCodePoint(cp)) {
            std::snprintf(escape, sizeof escape, cp < 0x100 ? "\\x%02x" : "\\u%04x", cp);
            out += escape;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string ProgressLine(const std::string& name, int64_t done, int64_t total, int64_t speed,
                         size_t width) {
    std::string line;
    if (total > 0) {
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(done * 100 / total));
        line = std::string(percent) + " " + FormatBytes(done) + "/" + FormatBytes(total);
    } else {
        line = FormatBytes(done < 0 ? 0 : done);
    }
    line += "  " + FormatBytes(speed) + "/s";
    // The remaining time rounds up: 1000 bytes left at 300/s gives (1000 + 299) / 300 = 4s. The
    // ETA is left out when done has passed total.
    if (total > 0 && speed > 0 && done <= total)
        line += "  eta " + FormatDuration((total - done + speed - 1) / speed);
    std::string shown = TerminalSafe(name);
    // room counts bytes, not screen columns, and when the numbers alone fill the width the name
    // still gets 8 bytes.
    const size_t room = width > line.size() + 2 ? width - line.size() - 2 : 8;
    if (shown.size() > room)
        shown = shown.substr(0, CutPoint(shown, room > 3 ? room - 3 : room)) + "...";
    return shown + "  " + line;
}

}  // namespace orv::cli
