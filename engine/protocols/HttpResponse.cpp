#include "protocols/HttpResponse.h"

#include <algorithm>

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
    if (EqualsNoCase(name, http::kContentLength)) {
        const auto length = ParseStrictDecimal(value);
        if (!length) return false;
        // Two lengths that disagree leave no way to tell where the body ends.
        if (m_hasContentLength && *length != m_contentLength) return false;
        m_contentLength = *length;
        m_hasContentLength = true;
    } else if (EqualsNoCase(name, http::kContentRange)) {
        const auto range = ParseContentRange(value);
        m_hasContentRange = range.has_value();
        m_rangeFirst = range ? range->first : -1;
        m_rangeLast = range ? range->last : -1;
        m_rangeTotal = range ? range->total : -1;
    } else if (EqualsNoCase(name, http::kLocation)) {
        m_location = value;
    } else if (EqualsNoCase(name, http::kTransferEncoding)) {
        m_hasTransferEncoding = true;
        if (!ParseTransferCodings(value, m_transferCodings)) m_transferWellFormed = false;
    } else if (EqualsNoCase(name, http::kContentDisposition)) {
        if (auto fileName = FileNameFromContentDisposition(value)) m_fileName = *fileName;
    }
    return true;
}

bool CHttpResponse::TNameLess::operator()(std::string_view a, std::string_view b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto lower = [](char c) {
            return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        };
        if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
    }
    return a.size() < b.size();
}

TTransferFraming CHttpResponse::GetTransferFraming() const {
    return TransferFramingOf(m_hasTransferEncoding, m_transferWellFormed, m_transferCodings);
}

int64_t CHttpResponse::GetBodyLength() const {
    if (m_status == 204 || m_status == 304) return 0;
    if (m_hasTransferEncoding) return -1;
    return m_hasContentLength && m_contentLength >= 0 ? m_contentLength : -1;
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
    if (m_status == 206) return m_hasContentRange ? m_rangeTotal : -1;
    // A negative length says nothing usable about the entity, and a length next to a
    // Transfer-Encoding is not the body's.
    if (m_hasContentLength && m_contentLength >= 0 && !m_hasTransferEncoding)
        return m_contentLength;
    return -1;
}

int32_t CHttpResponse::Classify(bool rangeRequested) const {
    return ClassifyHttpStatus(m_status, rangeRequested);
}

int32_t ClassifyHttpStatus(int32_t status, bool rangeRequested) {
    // Interim answers are skipped by the exchange; one that gets here is no final answer.
    if (status == 101) return kHttpSwitchingProtocols;
    switch (status / 100) {
        case 2: return rangeRequested && status != 206 ? kHttpRangeIgnored : kHttpOk;
        case 3: return kHttpRedirect;
        case 4: return kHttpClientError;
        case 5: return kHttpServerError;
        default: return kHttpUnexpectedStatus;
    }
}

}  // namespace orv
