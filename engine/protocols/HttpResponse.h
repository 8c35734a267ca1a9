#pragma once
// CHttpResponse: the parsed head of an HTTP response (also of a proxy's answer to CONNECT).
// The parser does no I/O: the caller reads a complete head (up to and including the empty
// line, "\r\n\r\n" or "\n\n") and hands over its bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

class CHttpResponse {
public:
    using TFields = std::multimap<std::string, std::string>;

    // Parses a complete head. False when it is malformed: fewer than three lines, no empty
    // line at the end, a status line without version and number, a header line without ":",
    // or a "Content-Length" / "Content-Range" value that is not a strict decimal number.
    // Every field is reset first, so a record may be parsed again.
    bool Parse(const char* data, size_t length);
    bool Parse(std::string_view head);

    const std::string& GetHeadText() const { return m_head; }
    int32_t GetStatus() const { return m_status; }
    // The last "Location" (or "location") value; empty when none.
    const std::string& GetLocation() const { return m_location; }
    // Suggested file name from the last "Content-Disposition" that names one; empty if none.
    const std::string& GetFileName() const { return m_fileName; }
    // Some "Transfer-Encoding" value contained "chunked" anywhere.
    bool IsChunked() const { return m_chunked; }
    int64_t GetContentLength() const { return m_contentLength; }  // -1 when absent
    int64_t GetRangeFirst() const { return m_rangeFirst; }        // -1 when absent
    int64_t GetRangeLast() const { return m_rangeLast; }
    int64_t GetRangeTotal() const { return m_rangeTotal; }

    // All fields, names and values trimmed; names case-sensitive; repeats in arrival order.
    const TFields& GetFields() const { return m_fields; }
    bool HasField(const std::string& name) const;
    // Value of the first field of that name, or "".
    std::string GetField(const std::string& name) const;
    // Every "Set-Cookie" value in arrival order.
    std::vector<std::string> GetSetCookies() const;

    // The complete length of the entity: the "Content-Range" total when that field was
    // present, else "Content-Length" when present and not negative, else -1.
    int64_t GetEntityLength() const;

    // Sorts the status into 0 (go on reading the body) or an HttpResultCodes.h code.
    // rangeRequested: the request carried a non-empty "Range" field.
    int32_t Classify(bool rangeRequested) const;

private:
    void Reset(std::string_view head);
    bool ParseStatusLine(std::string_view line);
    bool ParseFieldLine(std::string_view line);
    bool ActOnField(const std::string& name, std::string_view value);
    bool ParseContentRange(std::string_view value);

    std::string m_head;
    int32_t m_status = 0;
    std::string m_location;
    std::string m_fileName;
    bool m_chunked = false;
    bool m_hasContentLength = false;
    bool m_hasContentRange = false;
    int64_t m_contentLength = -1;
    int64_t m_rangeFirst = -1;
    int64_t m_rangeLast = -1;
    int64_t m_rangeTotal = -1;
    TFields m_fields;
};

// The classification of CHttpResponse::Classify for a bare status code.
int32_t ClassifyHttpStatus(int32_t status, bool rangeRequested);

}  // namespace orv
