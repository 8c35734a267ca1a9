#include "protocols/HttpRequest.h"

#include <algorithm>

#include "protocols/CookieJar.h"
#include "protocols/HttpHeaderNames.h"
#include "protocols/ProtocolText.h"

namespace orv {

namespace {

// Header text never carries a line break of its own.
void AppendHeaderText(std::string& out, std::string_view text) {
    for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
}

std::string HostField(const CUrl& url) {
    if (url.Port == DefaultPort(url.Scheme)) return UrlAuthorityHost(url.Host);
    return UrlAuthorityHost(url.Host) + ":" + std::to_string(url.Port);
}

}  // namespace

CHttpRequest::CHttpRequest(CUrl url, int32_t method) : m_url(std::move(url)), m_method(method) {}

void CHttpRequest::SetHeader(const std::string& name, std::string value) {
    m_headers[name] = std::move(value);
}

std::string CHttpRequest::GetHeader(const std::string& name) const {
    const auto it = m_headers.find(name);
    return it == m_headers.end() ? std::string() : it->second;
}

std::string CHttpRequest::Serialize() const {
    std::string out = m_method == 1 ? "POST " : "GET ";
    if (m_absoluteForm) {
        // A proxy needs the whole address (RFC 9112 3.2.2), but never the login of the URL.
        // The host is escaped like the path, so no byte of it can end the request line.
        out += "http://";
        out += UrlAuthorityHost(UrlEscape(m_url.Host, false));
        out += ":" + std::to_string(m_url.Port);
    }
    out += UrlEscape(m_url.Path, false);
    out += " HTTP/1.1\r\n";
    for (const auto& [name, value] : m_headers) {
        AppendHeaderText(out, name);
        out += ": ";
        AppendHeaderText(out, value);
        out += "\r\n";
    }
    out += "\r\n";
    out += m_body;
    return out;
}

CHttpRequest BuildHttpRequest(int64_t startOffset, const CDownloadRequest& request,
                              CCookieJar& jar, const std::string& userAgent) {
    CUrl url;
    url.Parse(request.strUrl);  // a failed parse leaves host and path empty; checked elsewhere
    CHttpRequest out(url, request.nMethod);
    out.SetHeader(http::kHost, HostField(url));
    out.SetHeader(http::kAccept, "*/*");
    if (startOffset != 0) out.SetHeader(http::kRange, "bytes=" + std::to_string(startOffset) + "-");
    if (!request.strReferer.empty()) out.SetHeader(http::kReferer, request.strReferer);
    if (!request.strUserName.empty()) {
        out.SetHeader(http::kAuthorization,
                      BasicCredentials(request.strUserName, request.strPassword));
    } else if (!url.UserName.empty() || !url.Password.empty()) {
        out.SetHeader(http::kAuthorization,
                      BasicCredentials(url.UserName, url.Password));
    }
    std::string cookie = request.strCookie;
    if (cookie.empty()) jar.GetCookieHeader(request.strUrl, cookie);
    if (!cookie.empty()) out.SetHeader(http::kCookie, cookie);
    if (!request.strRequestData.empty()) {
        out.SetHeader(http::kContentLength, std::to_string(request.strRequestData.size()));
    }
    out.SetHeader(http::kConnection, "close");
    if (!userAgent.empty()) out.SetHeader(http::kUserAgent, userAgent);
    for (const auto& [name, value] : request.extraHeaders) out.SetHeader(name, value);
    out.SetBody(request.strRequestData);
    return out;
}

void UseHttpProxy(CHttpRequest& request, const std::string& user, const std::string& password) {
    request.SetAbsoluteForm(true);
    if (!user.empty() || !password.empty())
        request.SetHeader(http::kProxyAuthorization, BasicCredentials(user, password));
}

namespace {

bool SameOrigin(const CUrl& a, const CUrl& b) {
    return a.Scheme == b.Scheme && a.Scheme != SchemeOther && a.Port == b.Port &&
           EqualsNoCase(a.Host, b.Host);
}

}  // namespace

void KeepLoginOnSameOrigin(const CDownloadRequest& current, CDownloadRequest& next) {
    CUrl from;
    CUrl to;
    if (!from.Parse(current.strUrl) || !to.Parse(next.strUrl) || !SameOrigin(from, to)) return;
    if (!current.strUserName.empty()) {
        next.strUserName = current.strUserName;
        next.strPassword = current.strPassword;
    } else if (to.UserName.empty() && to.Password.empty() && !from.UserName.empty()) {
        // The login came with the address; a target on the same origin without one of its
        // own keeps it. The engine sends the request's login fields as they are.
        next.strUserName = from.UserName;
        next.strPassword = from.Password;
    }
    for (const auto& [name, value] : current.extraHeaders)
        if (EqualsNoCase(name, http::kAuthorization)) next.extraHeaders[name] = value;
}

}  // namespace orv
