#pragma once
// CHttpRequest: one HTTP/1.1 request as the engine sends it, and its composition from a
// download request.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/DownloadRequest.h"
#include "io/HttpHead.h"  // BasicCredentials, Base64Encode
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
    // Absolute form: the request line names "http://host:port" before the path, as a request
    // to an HTTP proxy must.
    bool IsAbsoluteForm() const { return m_absoluteForm; }
    void SetAbsoluteForm(bool absolute) { m_absoluteForm = absolute; }

    // Sets or replaces the value of name.
    void SetHeader(const std::string& name, std::string value);
    // The value of name, or "" when the header is absent.
    std::string GetHeader(const std::string& name) const;

    // Request line ("GET <escaped path> HTTP/1.1", in absolute form "GET http://<escaped
    // host>:<port><escaped path> HTTP/1.1", never with the URL's login), header lines in map
    // order, an empty line, then the body. Path and host are escaped without the reserved
    // set. A CR or LF inside a header name or value is sent as a space, so that no value can
    // end the head early or add lines.
    std::string Serialize() const;

private:
    CUrl m_url;
    int32_t m_method = 0;
    std::string m_body;
    THeaders m_headers;
    bool m_absoluteForm = false;
};

// The request a connection sends for request from byte startOffset on: Host (with ":port"
// when the port is not the scheme's default), Accept, an open-ended Range unless the offset
// is 0, Referer, Basic Authorization from the request's login (its user name and password
// as they are; when the user name is empty, the login of the URL, percent-decoded), Cookie
// (the request's own
// cookie string, else what jar has for the URL), Content-Length for post data, "Connection:
// close", User-Agent as the caller took it from its settings ("" sends none), then the
// request's extra headers, which replace any of the above of the same name. The body is the
// post data, whatever the method. An unparsable URL still gives a request (with empty host and
// path); the caller checks the URL before it connects.
CHttpRequest BuildHttpRequest(int64_t startOffset, const CDownloadRequest& request,
                              CCookieJar& jar, const std::string& userAgent);

// Turns request into one for an HTTP proxy: absolute form, and Basic Proxy-Authorization
// when the proxy's user name or password is not empty.
void UseHttpProxy(CHttpRequest& request, const std::string& user, const std::string& password);

// After a redirect from current to next (next holds the new URL): when both URLs have the same
// scheme, host (without regard to case) and port, next keeps the login: the request's user
// name and password, else the login of current's URL when next's URL has none, and an
// Authorization extra field. Across origins nothing is carried.
void KeepLoginOnSameOrigin(const CDownloadRequest& current, CDownloadRequest& next);

}  // namespace orv
