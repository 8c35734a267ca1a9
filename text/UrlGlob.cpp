/*
 * Expands an address pattern into the addresses it stands for. Split walks the pattern once and
 * turns plain text, [A-B:STEP] ranges and {x,y} sets into TPieces. It keeps backslash-escaped
 * special characters and bracketed IPv6 hosts as text, and it stops at the first malformed piece
 * with a message that names a 1-based column. ExpandUrlGlob multiplies the pieces' counts and
 * refuses the pattern before building anything if the product overflows or passes maxUrls. It then
 * steps one index per piece like an odometer, with the last piece fastest, and each address joins
 * one choice from every piece.
 */
#include "UrlGlob.h"

#include <cstdint>
#include <limits>

namespace orv {

namespace {

// One piece of a pattern: plain text, or the choices a range or set stands for.
struct TPiece {
    enum class EKind { Text, Numbers, Letters, Set } kind = EKind::Text;
    std::string text;  // Text
    uint64_t first = 0, step = 1, count = 1;  // Numbers, Letters
    size_t width = 0;  // Numbers: zero-padded to this many digits
    std::vector<std::string> choices;  // Set

    // A Text piece keeps count at 1, so it adds nothing to the product and always shows index 0.
    uint64_t Count() const { return kind == EKind::Set ? choices.size() : count; }

    std::string Choice(uint64_t index) const {
        switch (kind) {
        case EKind::Text:
            return text;
        case EKind::Set:
            return choices[index];
        case EKind::Letters:
            // Example: [A-E:2] has first 'A', step 2 and count 3, so indexes 0, 1 and 2 give A, C
            // and E.
            return std::string(1, static_cast<char>(first + index * step));
        case EKind::Numbers: {
            // first + index*step never passes the range's upper end, because count was computed as
            // (last - first) / step + 1.
            std::string digits = std::to_string(first + index * step);
            // Example: [008-010] has width 3, so 9 becomes "009" while 10 is padded to "010"; with
            // width 0 no padding happens.
            if (digits.size() < width)
                digits.insert(0, width - digits.size(), '0');
            return digits;
        }
        }
        return {};
    }
};

bool IsGlobSpecial(char c) {
    // Only these five characters can be escaped with a backslash; a backslash before any other
    // character stays in the text.
    return c == '[' || c == ']' || c == '{' || c == '}' || c == ',';
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "[::1]", "[fe80::1%25eth0]": an IPv6 host, not a range (a range never holds ':' without
// a '-' before it, and an address never holds '-' before its zone).
bool IsIpv6Literal(std::string_view inside) {
    // Any zone after '%' is left out of the check, so "fe80::1%25eth0" passes on "fe80::1" alone.
    const size_t zone = inside.find('%');
    const std::string_view address = inside.substr(0, zone);
    // A colon is required, so a hex-only range such as "[1-2]" is never taken for a host, and the
    // '-' of a range fails the character test below.
    if (address.find(':') == std::string_view::npos)
        return false;
    for (char c : address) {
        if (!IsHex(c) && c != ':' && c != '.')
            return false;
    }
    return true;
}

std::string Column(size_t at) {
    return " at column " + std::to_string(at + 1);
}

// A decimal number of at most 18 digits (so that no sum or product of two overflows).
bool ParseNumber(std::string_view text, uint64_t& value) {
    // An empty side rejects "[1-]" and "[-5]", and the length limit produces the "up to 18 digits"
    // refusal before any arithmetic.
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// The inside of "[...]" at column `at`: "A-B" or "A-B:STEP", both ends numbers or both
// letters of one case.
std::string ParseRange(std::string_view inside, size_t at, TPiece& piece) {
    // The message quotes the inside as written, so the user sees the exact range that failed.
    const std::string where = "range [" + std::string(inside) + "]" + Column(at);
    std::string_view span = inside;
    uint64_t step = 1;
    // The step is split off first, so the dash search only looks at the "A-B" part.
    const size_t colon = inside.find(':');
    if (colon != std::string_view::npos) {
        span = inside.substr(0, colon);
        if (!ParseNumber(inside.substr(colon + 1), step) || step == 0)
            return "bad step in " + where + ": it must be a number of at least 1";
    }
    const size_t dash = span.find('-');
    // A dash at either end means one side is missing; no dash at all covers "[]" and "[abc]".
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == span.size())
        return "bad " + where + ": write it as [1-10], [01-10] or [a-z]";
    const std::string_view low = span.substr(0, dash), high = span.substr(dash + 1);
    piece.step = step;
    // Letters count only when both ends are single letters of one case, so "[a-Z]" and "[a-9]"
    // fall through to the number parse and are refused there.
    if (low.size() == 1 && high.size() == 1 &&
        ((IsLower(low[0]) && IsLower(high[0])) || (IsUpper(low[0]) && IsUpper(high[0])))) {
        if (low[0] > high[0])
            return "the " + where + " goes backwards";
        piece.kind = TPiece::EKind::Letters;
        piece.first = static_cast<unsigned char>(low[0]);
        // Example: [A-E:2]: ('E' - 'A') / 2 + 1 = 4 / 2 + 1 = 3.
        piece.count = static_cast<uint64_t>(high[0] - low[0]) / step + 1;
        return {};
    }
    uint64_t first = 0, last = 0;
    if (!ParseNumber(low, first) || !ParseNumber(high, last))
        return "bad " + where +
               ": both ends must be numbers (up to 18 digits) or letters of the same case";
    if (first > last)
        return "the " + where + " goes backwards";
    piece.kind = TPiece::EKind::Numbers;
    piece.first = first;
    // Example: [1-6:2]: (6 - 1) / 2 + 1 = 3, giving 1, 3 and 5; the integer division drops the 7
    // that would pass the upper end.
    piece.count = (last - first) / step + 1;
    // Only the low end sets the width, and only when it has a leading zero and more than one
    // digit: "01" gives 2, while "0" and "9" give 0.
    piece.width = low.size() > 1 && low[0] == '0' ? low.size() : 0;
    return {};
}

// Splits the pattern into pieces; an error message, or "".
std::string Split(std::string_view pattern, std::vector<TPiece>& pieces) {
    std::string text;
    // Consecutive literal characters are gathered and pushed as one Text piece just before each
    // range or set, and once more at the end.
    auto flushText = [&] {
        if (text.empty())
            return;
        TPiece piece;
        piece.text = std::move(text);
        pieces.push_back(std::move(piece));
        text.clear();
    };
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size() && IsGlobSpecial(pattern[i + 1])) {
            text += pattern[++i];
        } else if (c == '[') {
            // The first ']' closes the range, so a bracket cannot appear inside one.
            const size_t close = pattern.find(']', i + 1);
            if (close == std::string_view::npos)
                return "unclosed [" + Column(i);
            const std::string_view inside = pattern.substr(i + 1, close - i - 1);
            // A host such as "[::1]" is copied as text with its brackets and is never parsed as a
            // range.
            if (IsIpv6Literal(inside)) {
                text += pattern.substr(i, close - i + 1);
            } else {
                // Checked before ParseRange so that "[1-{2}]" is refused as nesting and not as a
                // bad range.
                if (inside.find_first_of("[{") != std::string_view::npos)
                    return "a [ or { inside [ ]" + Column(i) + " is not allowed";
                TPiece piece;
                if (std::string error = ParseRange(inside, i, piece); !error.empty())
                    return error;
                flushText();
                pieces.push_back(std::move(piece));
            }
            // The loop's ++i then resumes just after the ']'.
            i = close;
        } else if (c == '{') {
            TPiece piece;
            piece.kind = TPiece::EKind::Set;
            std::string choice;
            size_t j = i + 1;
            // Commas end choices; an escaped comma stays inside the current one, so "{a\,b,c}"
            // gives "a,b" and "c".
            for (; j < pattern.size() && pattern[j] != '}'; ++j) {
                const char d = pattern[j];
                if (d == '\\' && j + 1 < pattern.size() && IsGlobSpecial(pattern[j + 1])) {
                    choice += pattern[++j];
                } else if (d == '{' || d == '[') {
                    return std::string("a ") + d + " inside { }" + Column(i) + " is not allowed";
                } else if (d == ',') {
                    piece.choices.push_back(std::move(choice));
                    choice.clear();
                } else {
                    choice += d;
                }
            }
            // Running off the end without '}' means the set was never closed; the column is that
            // of the opening '{'.
            if (j == pattern.size())
                return "unclosed {" + Column(i);
            // Only "{}" is empty: "{,s}" still has a comma and gives the choices "" and "s".
            if (piece.choices.empty() && choice.empty())
                return "empty { }" + Column(i);
            // The text after the last comma is always the final choice, so "{solo}" yields one
            // choice.
            piece.choices.push_back(std::move(choice));
            flushText();
            pieces.push_back(std::move(piece));
            i = j;
        } else if (c == ']' || c == '}') {
            return std::string("unmatched ") + c + Column(i) + " (write \\" + c +
                   " for the character itself)";
        } else {
            text += c;
        }
    }
    flushText();
    return {};
}

}  // namespace

TGlobExpansion ExpandUrlGlob(std::string_view pattern, size_t maxUrls) {
    TGlobExpansion result;
    std::vector<TPiece> pieces;
    if (std::string error = Split(pattern, pieces); !error.empty()) {
        result.error = std::move(error);
        return result;
    }
    // Counted before anything is made, saturating: a pattern of billions is refused at once.
    uint64_t total = 1;
    bool overflow = false;
    for (const TPiece& piece : pieces) {
        // The product is checked by division before multiplying, so it never wraps; once overflow
        // is set, it stays set. Three ranges of 18-digit sizes overflow and are refused as "too
        // many".
        if (piece.Count() != 0 && total > std::numeric_limits<uint64_t>::max() / piece.Count())
            overflow = true;
        else
            total *= piece.Count();
    }
    // A total equal to maxUrls is allowed: [1-100] with a cap of 100 expands.
    if (overflow || total > maxUrls) {
        result.error = "the pattern gives " +
                       (overflow ? std::string("too many") : std::to_string(total)) +
                       " addresses, more than the " + std::to_string(maxUrls) + " allowed";
        return result;
    }
    // total is at most maxUrls here, so the reserve and the loop are bounded by the caller's cap.
    result.urls.reserve(static_cast<size_t>(total));
    std::vector<uint64_t> index(pieces.size(), 0);
    for (uint64_t n = 0; n < total; ++n) {
        std::string url;
        for (size_t p = 0; p < pieces.size(); ++p)
            url += pieces[p].Choice(index[p]);
        result.urls.push_back(std::move(url));
        // Odometer step: the last index is raised, and every index that reaches its piece's count
        // goes back to 0 and carries into the one before it. Example: {a,b}[1-2] gives a1, a2, b1,
        // b2.
        for (size_t p = pieces.size(); p-- > 0;) {
            if (++index[p] < pieces[p].Count())
                break;
            index[p] = 0;
        }
    }
    return result;
}

}  // namespace orv
