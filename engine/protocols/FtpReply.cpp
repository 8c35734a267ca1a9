/*
 * Turns raw FTP control reply lines into values: the code and finality of any line, the address of
 * a 227 reply, the port of a 229 reply, the folder of a 257 reply and the number of a SIZE reply.
 * Each parser reads only its argument and writes its output only on success, so a false return
 * leaves the output as it was.
 */
#include "protocols/FtpReply.h"

#include <limits>

namespace orv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// A run of digits at pos (possibly empty, then 0). Saturates far above any valid value, so
// long runs neither overflow nor pass the range checks.
uint32_t ReadNumber(std::string_view line, size_t& pos) {
    uint32_t value = 0;
    while (pos < line.size() && IsDigit(line[pos])) {
        // Leading zeros add nothing, so "0000300" reads 300. Once the value reaches 100000,
        // further digits are skipped but still consumed, so pos ends after the whole run.
        if (value < 100000) value = value * 10 + static_cast<uint32_t>(line[pos] - '0');
        ++pos;
    }
    return value;
}

}  // namespace

TFtpReplyLine ParseFtpReplyLine(std::string_view line) {
    TFtpReplyLine reply;
    // Requiring a fourth byte keeps line[3] in range; a bare "220" gets no code here.
    if (line.size() <= 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]))
        return reply;
    reply.hasCode = true;
    reply.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // Only a space makes the line final: "230-Welcome" and "230Hi" are not.
    reply.isFinal = line[3] == ' ';
    // The cut starts at the separator byte, so a continuation keeps it: "230-Welcome\r\n" gives
    // text "-Welcome".
    reply.text = std::string(Trim(line.substr(3)));
    return reply;
}

bool ParseFtpPassiveReply(std::string_view line, TFtpPassiveAddress& out) {
    // Starting past "227 " keeps the reply code's own digits from being read as the first number.
    size_t pos = 4;
    while (pos < line.size() && !IsDigit(line[pos])) ++pos;
    if (pos >= line.size()) return false;
    uint32_t numbers[6] = {};
    for (int i = 0; i < 6; ++i) {
        numbers[i] = ReadNumber(line, pos);
        if (numbers[i] > 255) return false;
        if (i == 5) break;
        if (pos >= line.size() || line[pos] != ',') return false;
        ++pos;
    }
    const uint32_t port = numbers[4] * 256 + numbers[5];
    if (port == 0) return false;
    out.host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
               std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
    out.port = static_cast<uint16_t>(port);
    return true;
}

bool ParseFtpExtendedPassiveReply(std::string_view line, uint16_t& port) {
    if (line.size() < 4) return false;
    const size_t open = line.find('(', 4);
    // "(|||1|)" is the shortest shape, at seven bytes, so open + 1 to open + 3 are in range after
    // this check.
    if (open == std::string_view::npos || line.size() - open < 7) return false;
    const char delimiter = line[open + 1];
    if (delimiter < 33 || delimiter > 126 || IsDigit(delimiter) || line[open + 2] != delimiter ||
        line[open + 3] != delimiter)
        return false;
    size_t pos = open + 4;
    uint32_t value = 0;
    size_t digits = 0;
    for (; pos < line.size() && IsDigit(line[pos]); ++pos, ++digits) {
        value = value * 10 + static_cast<uint32_t>(line[pos] - '0');
        // Checked after each digit, so the value never exceeds 655359 before refusal and cannot
        // wrap.
        if (value > 65535) return false;
    }
    if (digits == 0 || value == 0) return false;
    if (pos + 1 >= line.size() || line[pos] != delimiter || line[pos + 1] != ')') return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool ParseFtpDirectoryReply(std::string_view line, std::string& directory) {
    // Searching from the fifth byte skips the code. find returns npos for a shorter line, so the
    // size check may come after it.
    const size_t open = line.find('"', 4);
    if (line.size() < 4 || open == std::string_view::npos) return false;
    std::string name;
    for (size_t pos = open + 1; pos < line.size(); ++pos) {
        if (line[pos] != '"') {
            if (line[pos] == '\r' || line[pos] == '\n' || line[pos] == '\0') return false;
            name += line[pos];
            continue;
        }
        // In '"a ""b"""' the two doubled quotes each add one quote, and the last quote closes the
        // name, giving: a "b".
        if (pos + 1 < line.size() && line[pos + 1] == '"') {
            name += '"';
            ++pos;
            continue;
        }
        // '257 ""' names nothing and is refused.
        if (name.empty()) return false;
        directory = std::move(name);
        return true;
    }
    return false;
}

bool ParseFtpSize(std::string_view text, int64_t& size) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    int64_t value = 0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    for (const char c : text) {
        if (!IsDigit(c)) return false;
        const int digit = c - '0';
        // Refuses when value * 10 + digit would pass INT64_MAX: "9223372036854775807" reads,
        // "9223372036854775808" fails.
        if (value > (kMax - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // "-0" and "+12" are accepted as 0 and 12; "-5" is refused.
    if (negative && value != 0) return false;
    size = value;
    return true;
}

}  // namespace orv
