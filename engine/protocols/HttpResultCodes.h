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

}  // namespace orv
