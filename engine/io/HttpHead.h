#pragma once
// CHttpHead: the structure of an HTTP response head, as the CONNECT connector reads a proxy's
// answer and the protocol layer's CHttpResponse reads a server's: the status and the fields,
// whose names are matched without regard to case as HTTP defines them. The parser does no
// I/O: the caller reads a complete head (up to and including the empty line, "\r\n\r\n" or
// "\n\n") within its own limit and hands over its bytes. Also the Basic login value that
// both the CONNECT request and HTTP requests carry.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace orv {

// Orders field names without regard to ASCII case, so lookups find any spelling.
struct THttpNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
using THttpFields = std::multimap<std::string, std::string, THttpNameLess>;

class CHttpHead {
public:
    CHttpHead() = default;
    CHttpHead(const CHttpHead&) = default;
    CHttpHead& operator=(const CHttpHead&) = default;
    virtual ~CHttpHead() = default;

    // Parses a complete head. False when it is malformed: fewer than three lines, no empty
    // line at the end, a status line without version and number, a header line without ":",
    // a "Content-Length" value that is not a strict decimal number, two "Content-Length"
    // values that differ, or a field OnField refuses. Every field is reset first.
    bool ParseHead(std::string_view head);

    int32_t GetStatus() const { return m_status; }
    // All fields, names and values trimmed; names as sent; repeats in arrival order.
    const THttpFields& GetFields() const { return m_fields; }
    bool HasField(std::string_view name) const;
    // Value of the first field of that name (any case), or "".
    std::string GetField(std::string_view name) const;
    bool HasContentLength() const { return m_hasContentLength; }
    int64_t GetContentLength() const { return m_contentLength; }  // -1 when absent

protected:
    // Each field in arrival order, after the head's own checks; false makes the head malformed.
    virtual bool OnField(const std::string& /*name*/, std::string_view /*value*/) { return true; }

private:
    bool ParseStatusLine(std::string_view line);
    bool ParseFieldLine(std::string_view line);

    int32_t m_status = 0;
    bool m_hasContentLength = false;
    int64_t m_contentLength = -1;
    THttpFields m_fields;
};

// RFC 4648 base64 with "=" padding.
std::string Base64Encode(std::string_view bytes);
// The value of an Authorization or Proxy-Authorization field for a Basic login.
std::string BasicCredentials(const std::string& user, const std::string& password);

}  // namespace orv
