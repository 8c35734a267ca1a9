#pragma once
// The request a connection sends after its HTTP client failed with a redirect (kHttpRedirect).
#include <cstdint>

#include "core/DownloadRequest.h"
#include "protocols/HttpResponse.h"

namespace orv {

// Redirects a job follows; the next one fails with kHttpTooManyRedirects.
constexpr int kMaxRedirects = 20;

// Makes next from current for a redirect answered by response. The new request holds only
// the resolved URL and the old referer: a GET without post data, cookie string or extra
// header fields (cookies of the store still apply to it), and without login unless it stays
// on the same origin (KeepLoginOnSameOrigin). Returns 0, or the failure of
// the connection: kHttpRedirect when the status is not 3xx or the Location is
// empty, kErrBadUrl when the resolved URL does not parse.
int32_t BuildRedirectRequest(const CDownloadRequest& current, const CHttpResponse& response,
                             CDownloadRequest& next);

// Counts one redirect of a job (the counter is never reset). Returns 0, or
// kHttpTooManyRedirects once the counter reaches kMaxRedirects + 1.
int32_t CountRedirect(int& redirects);

}  // namespace orv
