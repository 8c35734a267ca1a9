/*
 * Fills a CHttpResponse from a complete head. The base parser hands each field to OnField, which
 * records Content-Range, Location, Transfer-Encoding and Content-Disposition. The getters then
 * derive the body and entity lengths from those records, and ClassifyHttpStatus maps the status to
 * a result code.
 */
#include "protocols/HttpResponse.h"

#include <algorithm>

#include "protocols/ContentDisposition.h"
#include "protocols/HttpHeaderNames.h"
#include "protocols/HttpResultCodes.h"
#include "protocols/ProtocolText.h"

namespace orv {

bool CHttpResponse::Parse(const char* data, size_t length) {
    // A null pointer parses as an empty head whatever length was passed, and an empty head fails
    // as malformed.
    if (data == nullptr) length = 0;
    return Parse(std::string_view(data == nullptr ? "" : data, length));
}

bool CHttpResponse::Parse(std::string_view head) {
    Reset(head);
    return ParseHead(head);
}

// Assigning a fresh object clears the codings and flags left by an earlier parse; the head text is
// copied only after that.
void CHttpResponse::Reset(std::string_view head) {
    *this = CHttpResponse();
    m_head = head;
}

bool CHttpResponse::OnField(const std::string& name, std::string_view value) {
    if (EqualsNoCase(name, http::kContentRange)) {
        const auto range = ParseContentRange(value);
        // The last Content-Range field wins, and an unusable one clears the range that an earlier
        // field set.
        m_hasContentRange = range.has_value();
        m_rangeFirst = range ? range->first : -1;
        m_rangeLast = range ? range->last : -1;
        m_rangeTotal = range ? range->total : -1;
    } else if (EqualsNoCase(name, http::kLocation)) {
        m_location = value;
    } else if (EqualsNoCase(name, http::kTransferEncoding)) {
        m_hasTransferEncoding = true;
        // Codings from every Transfer-Encoding field gather in one list, and one malformed field
        // keeps the whole list malformed.
        if (!ParseTransferCodings(value, m_transferCodings)) m_transferWellFormed = false;
    } else if (EqualsNoCase(name, http::kContentDisposition)) {
        if (auto fileName = FileNameFromContentDisposition(value)) m_fileName = *fileName;
    }
    return true;
}

TTransferFraming CHttpResponse::GetTransferFraming() const {
    return TransferFramingOf(m_hasTransferEncoding, m_transferWellFormed, m_transferCodings);
}

int64_t CHttpResponse::GetBodyLength() const {
    // No body for 204 or 304, whatever their fields claim.
    if (GetStatus() == 204 || GetStatus() == 304) return 0;
    if (m_hasTransferEncoding) return -1;
    return HasContentLength() && GetContentLength() >= 0 ? GetContentLength() : -1;
}

std::vector<std::string> CHttpResponse::GetSetCookies() const {
    std::vector<std::string> values;
    const auto [begin, end] = GetFields().equal_range(http::kSetCookie);
    for (auto it = begin; it != end; ++it) values.push_back(it->second);
    return values;
}

int64_t CHttpResponse::GetEntityLength() const {
    if (GetStatus() == 206) return m_hasContentRange ? m_rangeTotal : -1;
    // A negative length says nothing usable about the entity, and a length next to a
    // Transfer-Encoding is not the body's.
    if (HasContentLength() && GetContentLength() >= 0 && !m_hasTransferEncoding)
        return GetContentLength();
    return -1;
}

int32_t CHttpResponse::Classify(bool rangeRequested) const {
    return ClassifyHttpStatus(GetStatus(), rangeRequested);
}

int32_t ClassifyHttpStatus(int32_t status, bool rangeRequested) {
    // Interim answers are skipped by the exchange; one that gets here is no final answer.
    if (status == 101) return kHttpSwitchingProtocols;
    switch (status / 100) {
        // Example: with a range requested, 200 gives kHttpRangeIgnored and 206 gives kHttpOk;
        // without a range request, both give kHttpOk.
        case 2: return rangeRequested && status != 206 ? kHttpRangeIgnored : kHttpOk;
        case 3: return kHttpRedirect;
        case 4: return kHttpClientError;
        case 5: return kHttpServerError;
        // Reached by any 1xx other than 101, and by any status below 100 or from 600 up.
        default: return kHttpUnexpectedStatus;
    }
}

}  // namespace orv
