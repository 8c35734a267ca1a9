#pragma once
// CHttpResponse: the parsed head of an HTTP response, with what the download needs from its
// fields (framing, range, location, file name). The structure (status line, fields without
// regard to case, Content-Length) is io/HttpHead.h's; the caller reads a complete head and
// hands over its bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "io/HttpHead.h"
#include "protocols/HttpFraming.h"

namespace orv {

class CHttpResponse : public CHttpHead {
public:
    using TNameLess = THttpNameLess;
    using TFields = THttpFields;

    // Parses a complete head. False when it is malformed: fewer than three lines, no empty
    // line at the end, a status line without version and number, a header line without ":",
    // a "Content-Length" value that is not a strict decimal number, or two "Content-Length"
    // values that differ. A "Content-Range" that cannot be used does not make the head
    // malformed (HasContentRange says so; a 206 needs one).
    // Every field is reset first, so a record may be parsed again.
    bool Parse(const char* data, size_t length);
    bool Parse(std::string_view head);

    const std::string& GetHeadText() const { return m_head; }
    // An interim answer (1xx other than 101): the final response follows on the connection.
    bool IsInterim() const {
        const int32_t status = GetStatus();
        return status >= 100 && status < 200 && status != 101;
    }
    // The last "Location" value; empty when none.
    const std::string& GetLocation() const { return m_location; }
    // Suggested file name from the last "Content-Disposition" that names one; empty if none.
    const std::string& GetFileName() const { return m_fileName; }
    // The body is framed by chunked transfer coding (the only Transfer-Encoding undone).
    bool IsChunked() const { return GetTransferFraming() == TTransferFraming::Chunked; }
    TTransferFraming GetTransferFraming() const;
    // Where the body ends, as far as a length says it: 0 for a status that has no body
    // (204, 304), the Content-Length when no Transfer-Encoding frames the body, else -1
    // (chunked, or read until the server closes).
    int64_t GetBodyLength() const;
    // A usable "Content-Range" came (see ParseContentRange); the getters are -1 otherwise,
    // and the total is -1 also when the server sent "*".
    bool HasContentRange() const { return m_hasContentRange; }
    int64_t GetRangeFirst() const { return m_rangeFirst; }
    int64_t GetRangeLast() const { return m_rangeLast; }
    int64_t GetRangeTotal() const { return m_rangeTotal; }
    // Bytes the Content-Range covers (last - first + 1); meaningful when HasContentRange.
    int64_t GetRangeLength() const { return m_rangeLast - m_rangeFirst + 1; }

    // Every "Set-Cookie" value in arrival order.
    std::vector<std::string> GetSetCookies() const;

    // The complete length of the entity: for a 206 the "Content-Range" total (-1 for "*"),
    // else "Content-Length" when it frames the body and is not negative, else -1.
    int64_t GetEntityLength() const;

    // Sorts the status into 0 (go on reading the body) or an HttpResultCodes.h code.
    // rangeRequested: the request carried a non-empty "Range" field.
    int32_t Classify(bool rangeRequested) const;

protected:
    bool OnField(const std::string& name, std::string_view value) override;

private:
    void Reset(std::string_view head);

    std::string m_head;
    std::string m_location;
    std::string m_fileName;
    bool m_hasTransferEncoding = false;
    bool m_transferWellFormed = true;
    std::vector<std::string> m_transferCodings;  // of every Transfer-Encoding field, in order
    bool m_hasContentRange = false;
    int64_t m_rangeFirst = -1;
    int64_t m_rangeLast = -1;
    int64_t m_rangeTotal = -1;
};

// The classification of CHttpResponse::Classify for a bare status code.
int32_t ClassifyHttpStatus(int32_t status, bool rangeRequested);

}  // namespace orv
