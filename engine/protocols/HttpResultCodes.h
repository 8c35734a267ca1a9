#pragma once
// Result codes of the HTTP layer (area 10003xxx). 0 means success.
#include <cstdint>

#include "orvanth.h"

namespace orv {

constexpr int32_t kHttpOk = 0;
// response head could not be parsed
constexpr int32_t kHttpMalformedHead = DL_ERR_HTTP_MALFORMED_HEAD;
constexpr int32_t kHttpUnexpectedStatus = DL_ERR_HTTP_UNEXPECTED_STATUS; // status outside 100-599
// 3xx: follow Location, or fail without one
constexpr int32_t kHttpRedirect = DL_ERR_HTTP_REDIRECT;
constexpr int32_t kHttpClientError = DL_ERR_HTTP_CLIENT_ERROR;      // 4xx
constexpr int32_t kHttpServerError = DL_ERR_HTTP_SERVER_ERROR;      // 5xx
// asked for a range, got the whole entity
constexpr int32_t kHttpRangeIgnored = DL_ERR_HTTP_RANGE_IGNORED;
// the 21st redirect of a job
constexpr int32_t kHttpTooManyRedirects = DL_ERR_HTTP_TOO_MANY_REDIRECTS;
// Transfer-Encoding other than "chunked"
constexpr int32_t kHttpBadTransferCoding = DL_ERR_HTTP_BAD_TRANSFER_CODING;
// 101: the server left HTTP
constexpr int32_t kHttpSwitchingProtocols = DL_ERR_HTTP_SWITCHING_PROTOCOLS;
// 206 without a usable Content-Range
constexpr int32_t kHttpBadContentRange = DL_ERR_HTTP_BAD_CONTENT_RANGE;
// 206 starting elsewhere than asked for
constexpr int32_t kHttpRangeMismatch = DL_ERR_HTTP_RANGE_MISMATCH;
// TLS closed without close_notify
constexpr int32_t kHttpTlsTruncated = DL_ERR_HTTP_TLS_TRUNCATED;
// chunk extensions + trailers > 64 KiB
constexpr int32_t kHttpChunkExtrasTooLong = DL_ERR_HTTP_CHUNK_EXTRAS_TOO_LONG;

}  // namespace orv
