#pragma once
// CHttpRequest: one HTTP/1.1 request as the engine sends it, and its composition from a
// download request.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/DownloadRequest.h"
#include "protocols/Url.h"

namespace orv {

class CCookieJar;

class CHttpRequest {
public:
    // Header names map to one value each; std::less<std::string> orders them byte-wise, so
    // "Accept" < "Authorization" < ... and every upper-case initial before any lower-case
    // one. That order is the order of the header lines on the wire.
    using THeaders = std::map<std::string, std::string>;

    CHttpRequest() = default;
    explicit CHttpRequest(CUrl url, int32_t method = 0);

    const CUrl& GetUrl() const { return m_url; }
    int32_t GetMethod() const { return m_method; }  // 1 POST; anything else is sent as GET
    void SetMethod(int32_t method) { m_method = method; }
    const std::string& GetBody() const { return m_body; }
    void SetBody(std::string body) { m_body = std::move(body); }
    const THeaders& GetHeaders() const { return m_headers; }

    // Sets or replaces the value of name.
    void SetHeader(const std::string& name, std::string value);
    // The value of name, or "" when the header is absent.
    std::string GetHeader(const std::string& name) const;

    // Request line ("GET <escaped path> HTTP/1.1"), header lines in map order, an empty line,
    // then the body. The path is escaped without the reserved set. A CR or LF inside a header
    // name or value is sent as a space, so that no value can end the head early or add lines.
    std::string Serialize() const;

private:
    CUrl m_url;
    int32_t m_method = 0;
    std::string m_body;
    THeaders m_headers;
};

// The request a connection sends for request from byte startOffset on: Host (with ":port"
// when the port is not the scheme's default), Accept, an open-ended Range unless the offset
// is 0, Referer, Basic Authorization from the request's login, Cookie (the request's own
// cookie string, else what jar has for the URL), Content-Length for post data, "Connection:
// close", User-Agent from the global settings, then the request's extra headers, which
// replace any of the above of the same name. The body is the post data, whatever the method.
// An unparsable URL still gives a request (with empty host and path); the caller checks the
// URL before it connects.
CHttpRequest BuildHttpRequest(int64_t startOffset, const CDownloadRequest& request,
                              CCookieJar& jar);
// The same with the engine-wide cookie store.
CHttpRequest BuildHttpRequest(int64_t startOffset, const CDownloadRequest& request);

// RFC 4648 base64 with "=" padding.
std::string Base64Encode(std::string_view bytes);

}  // namespace orv
