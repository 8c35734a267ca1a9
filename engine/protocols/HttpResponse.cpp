#include "protocols/HttpResponse.h"

#include "protocols/ContentDisposition.h"
#include "protocols/HttpHeaderNames.h"
#include "protocols/HttpResultCodes.h"
#include "protocols/ProtocolText.h"

namespace orv {

namespace {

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

bool CHttpResponse::Parse(const char* data, size_t length) {
    if (data == nullptr) length = 0;
    return Parse(std::string_view(data == nullptr ? "" : data, length));
}

bool CHttpResponse::Parse(std::string_view head) {
    Reset(head);
    const std::vector<std::string_view> lines = SplitAll(head, '\n');
    if (lines.size() < 3 || !lines.back().empty()) return false;
    if (!ParseStatusLine(lines[0])) return false;
    // lines[size-2] is the empty line that ends the head ("\r" or "").
    for (size_t i = 1; i + 2 < lines.size(); ++i) {
        if (!ParseFieldLine(lines[i])) return false;
    }
    return true;
}

void CHttpResponse::Reset(std::string_view head) {
    *this = CHttpResponse();
    m_head = head;
}

bool CHttpResponse::ParseStatusLine(std::string_view line) {
    size_t pos = 0;
    if (NextWord(line, pos).empty()) return false;
    return LeadingInt32(NextWord(line, pos), m_status);
}

bool CHttpResponse::ParseFieldLine(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string name(Trim(line.substr(0, colon)));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (!ActOnField(name, value)) return false;
    m_fields.emplace(std::move(name), std::string(value));
    return true;
}

bool CHttpResponse::ActOnField(const std::string& name, std::string_view value) {
    if (name == http::kContentLength) {
        const auto length = ParseStrictDecimal(value);
        if (!length) return false;
        m_contentLength = *length;
        m_hasContentLength = true;
    } else if (name == http::kContentRange) {
        return ParseContentRange(value);
    } else if (name == http::kLocation || name == "location") {
        m_location = value;
    } else if (name == http::kTransferEncoding) {
        if (value.find(http::kChunked) != std::string_view::npos) m_chunked = true;
    } else if (name == http::kContentDisposition) {
        if (auto fileName = FileNameFromContentDisposition(value)) m_fileName = *fileName;
    }
    return true;
}

// "bytes 100-199/1000": the unit is whatever precedes the first digit.
bool CHttpResponse::ParseContentRange(std::string_view value) {
    const size_t digit = value.find_first_of("0123456789");
    if (digit == std::string_view::npos) return false;
    std::string rest(value.substr(digit));
    for (char& c : rest) {
        if (c == '-' || c == '/') c = ' ';
    }
    size_t pos = 0;
    int64_t numbers[3];
    for (int64_t& number : numbers) {
        const auto parsed = ParseStrictDecimal(NextWord(rest, pos));
        if (!parsed) return false;
        number = *parsed;
    }
    m_rangeFirst = numbers[0];
    m_rangeLast = numbers[1];
    m_rangeTotal = numbers[2];
    m_hasContentRange = true;
    return true;
}

bool CHttpResponse::HasField(const std::string& name) const {
    return m_fields.find(name) != m_fields.end();
}

std::string CHttpResponse::GetField(const std::string& name) const {
    const auto it = m_fields.find(name);
    return it == m_fields.end() ? std::string() : it->second;
}

std::vector<std::string> CHttpResponse::GetSetCookies() const {
    std::vector<std::string> values;
    const auto [begin, end] = m_fields.equal_range(http::kSetCookie);
    for (auto it = begin; it != end; ++it) values.push_back(it->second);
    return values;
}

int64_t CHttpResponse::GetEntityLength() const {
    if (m_hasContentRange) return m_rangeTotal;
    // A negative length says nothing usable about the entity.
    if (m_hasContentLength && m_contentLength >= 0) return m_contentLength;
    return -1;
}

int32_t CHttpResponse::Classify(bool rangeRequested) const {
    return ClassifyHttpStatus(m_status, rangeRequested);
}

int32_t ClassifyHttpStatus(int32_t status, bool rangeRequested) {
    switch (status / 100) {
        case 1:
        case 2: return rangeRequested && status != 206 ? kHttpRangeIgnored : kHttpOk;
        case 3: return kHttpRedirect;
        case 4: return kHttpClientError;
        case 5: return kHttpServerError;
        default: return kHttpUnexpectedStatus;
    }
}

}  // namespace orv
