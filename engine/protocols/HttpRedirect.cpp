/*
 * Builds the follow-up request for a 3xx answer and counts redirects against kMaxRedirects.
 */
#include "protocols/HttpRedirect.h"

#include "core/ErrorText.h"
#include "protocols/HttpRequest.h"
#include "protocols/HttpResultCodes.h"
#include "protocols/Url.h"

namespace orv {

int32_t BuildRedirectRequest(const CDownloadRequest& current, const CHttpResponse& response,
                             CDownloadRequest& next) {
    // Any status from 300 to 399 qualifies.
    if (response.GetStatus() / 100 != 3 || response.GetLocation().empty()) return kHttpRedirect;
    const std::string url = ResolveRedirect(response.GetLocation(), current.strUrl);
    CUrl parsed;
    if (url.empty() || !parsed.Parse(url)) return kErrBadUrl;
    next = CDownloadRequest{};
    next.strUrl = url;
    next.strReferer = current.strReferer;
    KeepLoginOnSameOrigin(current, next);
    return 0;
}

int32_t CountRedirect(int& redirects) {
    ++redirects;
    // With kMaxRedirects at 20, calls one to twenty return 0 and the twenty-first returns
    // kHttpTooManyRedirects.
    return redirects > kMaxRedirects ? kHttpTooManyRedirects : 0;
}

}  // namespace orv
