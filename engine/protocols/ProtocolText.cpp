#include "protocols/ProtocolText.h"

#include "core/Strings.h"

namespace orv {

bool IsDottedIPv4(std::string_view text) {
    const auto groups = SplitAll(text, '.');
    if (groups.size() != 4) return false;
    for (std::string_view g : groups) {
        if (g.empty() || g.size() > 3) return false;
        int value = 0;
        for (char c : g) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
    }
    return true;
}

bool IsValidUtf8(std::string_view text) {
    // Valid UTF-8 is exactly what survives a decode/encode round trip unchanged: the decoder
    // turns every invalid byte into a Latin-1 character, which re-encodes differently.
    return NarrowFromWide(WideFromNarrow(text)) == text;
}

std::string Utf8OrLatin1(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return Latin1ToUtf8(bytes);
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

}  // namespace orv
