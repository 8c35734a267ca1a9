/*
 * Keeps the header name spellings as constants. Request building writes them exactly as spelled
 * here, while response reading compares against them without regard to case, so only the request
 * side depends on their exact letter case.
 */
#pragma once
// Header names the engine writes or reads, declared once. Requests are written with these
// spellings; names in responses are matched without regard to case (CHttpResponse).
namespace orv::http {

// BuildHttpRequest appends ":port" to this field only when the port differs from the scheme's
// default.
inline constexpr const char* kHost = "Host";
inline constexpr const char* kAccept = "Accept";
inline constexpr const char* kAcceptEncoding = "Accept-Encoding";
inline constexpr const char* kAllow = "Allow";
// Sent as "bytes=<offset>-", and only for a nonzero start offset.
inline constexpr const char* kRange = "Range";
inline constexpr const char* kAuthorization = "Authorization";
inline constexpr const char* kContentEncoding = "Content-Encoding";
inline constexpr const char* kContentLength = "Content-Length";
inline constexpr const char* kContentRange = "Content-Range";
inline constexpr const char* kContentType = "Content-Type";
inline constexpr const char* kDate = "Date";
inline constexpr const char* kExpires = "Expires";
inline constexpr const char* kFrom = "From";
inline constexpr const char* kIfModifiedSince = "If-Modified-Since";
inline constexpr const char* kLastModified = "Last-Modified";
inline constexpr const char* kLocation = "Location";
inline constexpr const char* kPragma = "Pragma";
inline constexpr const char* kCacheControl = "Cache-Control";
inline constexpr const char* kReferer = "Referer";
inline constexpr const char* kServer = "Server";
inline constexpr const char* kUserAgent = "User-Agent";
inline constexpr const char* kWwwAuthenticate = "WWW-Authenticate";
inline constexpr const char* kMimeVersion = "MIME-Version";
// BuildHttpRequest sets this to "close"; an extra header of the same name replaces that value.
inline constexpr const char* kConnection = "Connection";
inline constexpr const char* kKeepAlive = "Keep-Alive";
inline constexpr const char* kTransferEncoding = "Transfer-Encoding";
// Lower case, which matches the lower-cased codings that ParseTransferCodings produces.
inline constexpr const char* kChunked = "chunked";  // a value, kept with the names
inline constexpr const char* kProxyConnection = "Proxy-Connection";
inline constexpr const char* kProxyAuthorization = "Proxy-Authorization";
inline constexpr const char* kProxyAuthenticate = "Proxy-Authenticate";
inline constexpr const char* kForwarded = "Forwarded";
// A response may repeat this field; GetSetCookies collects every value in arrival order.
inline constexpr const char* kSetCookie = "Set-Cookie";
inline constexpr const char* kCookie = "Cookie";
inline constexpr const char* kContentDisposition = "Content-Disposition";
inline constexpr const char* kETag = "ETag";
inline constexpr const char* kIfRange = "If-Range";
inline constexpr const char* kRetryAfter = "Retry-After";

}  // namespace orv::http
