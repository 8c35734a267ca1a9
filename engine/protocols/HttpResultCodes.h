#pragma once
// Result codes of the HTTP layer (area 10003xxx). 0 means success.
#include <cstdint>

namespace orv {

constexpr int32_t kHttpOk = 0;
constexpr int32_t kHttpMalformedHead = 10003001;    // response head could not be parsed
constexpr int32_t kHttpUnexpectedStatus = 10003003; // status outside 100-599
constexpr int32_t kHttpRedirect = 10003004;         // 3xx: follow Location, or fail without one
constexpr int32_t kHttpClientError = 10003005;      // 4xx
constexpr int32_t kHttpServerError = 10003006;      // 5xx
constexpr int32_t kHttpRangeIgnored = 10003007;     // asked for a range, got the whole entity
constexpr int32_t kHttpTooManyRedirects = 10003008; // the 21st redirect of a job
constexpr int32_t kHttpBadTransferCoding = 10003009;  // Transfer-Encoding other than "chunked"
constexpr int32_t kHttpSwitchingProtocols = 10003010; // 101: the server left HTTP
constexpr int32_t kHttpBadContentRange = 10003011;    // 206 without a usable Content-Range
constexpr int32_t kHttpRangeMismatch = 10003012;      // 206 starting elsewhere than asked for
constexpr int32_t kHttpTlsTruncated = 10003013;       // TLS closed without close_notify
constexpr int32_t kHttpChunkExtrasTooLong = 10003014; // chunk extensions + trailers > 64 KiB

}  // namespace orv
