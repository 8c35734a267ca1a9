#include "io/HttpHead.h"

#include <algorithm>

#include "io/AsciiText.h"

namespace orv {

namespace {

const char* const kContentLengthName = "Content-Length";

// Next white-space separated word of text from pos on; empty when there is none.
std::string_view NextWord(std::string_view text, size_t& pos) {
    while (pos < text.size() && IsTrimSpace(text[pos])) ++pos;
    const size_t begin = pos;
    while (pos < text.size() && !IsTrimSpace(text[pos])) ++pos;
    return text.substr(begin, pos - begin);
}

// A decimal integer at the start of word (optional sign, digits, then anything), as a
// formatted stream read of an int would take it; false when none or out of 32-bit range.
bool LeadingInt32(std::string_view word, int32_t& out) {
    size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    int64_t value = 0;
    const size_t digitsStart = i;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        value = value * 10 + (word[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) return false;
    }
    if (i == digitsStart) return false;
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

bool THttpNameLess::operator()(std::string_view a, std::string_view b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto lower = [](char c) {
            return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        };
        if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
    }
    return a.size() < b.size();
}

bool CHttpHead::ParseHead(std::string_view head) {
    m_status = 0;
    m_hasContentLength = false;
    m_contentLength = -1;
    m_fields.clear();
    // Lines end at "\n": a status line, the fields, and the empty line ("\r" or "") that ends
    // the head, which is the last thing in it. Walked in place, not split into a list first.
    const size_t lines = static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
    if (lines < 2 || head.back() != '\n') return false;
    size_t start = 0;
    for (size_t i = 0; i + 1 < lines; ++i) {
        const size_t end = head.find('\n', start);
        const std::string_view line = head.substr(start, end - start);
        if (!(i == 0 ? ParseStatusLine(line) : ParseFieldLine(line))) return false;
        start = end + 1;
    }
    return true;
}

bool CHttpHead::ParseStatusLine(std::string_view line) {
    size_t pos = 0;
    if (NextWord(line, pos).empty()) return false;
    return LeadingInt32(NextWord(line, pos), m_status);
}

bool CHttpHead::ParseFieldLine(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string name(Trim(line.substr(0, colon)));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, kContentLengthName)) {
        const auto length = ParseStrictDecimal(value);
        if (!length) return false;
        // Two lengths that disagree leave no way to tell where the body ends.
        if (m_hasContentLength && *length != m_contentLength) return false;
        m_contentLength = *length;
        m_hasContentLength = true;
    }
    if (!OnField(name, value)) return false;
    m_fields.emplace(std::move(name), std::string(value));
    return true;
}

bool CHttpHead::HasField(std::string_view name) const {
    return m_fields.find(name) != m_fields.end();
}

std::string CHttpHead::GetField(std::string_view name) const {
    const auto it = m_fields.find(name);
    return it == m_fields.end() ? std::string() : it->second;
}

std::string BasicCredentials(const std::string& user, const std::string& password) {
    return "Basic " + Base64Encode(user + ":" + password);
}

std::string Base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (size_t k = 0; k < 4; ++k) {
            out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return out;
}

}  // namespace orv
