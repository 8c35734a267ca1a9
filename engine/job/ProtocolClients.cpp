#include "job/ProtocolClients.h"

#include <ctime>

#include "core/ProxySettings.h"
#include "job/ConnectionRules.h"
#include "job/DownloadJob.h"
#include "protocols/FtpClient.h"
#include "protocols/HttpClient.h"
#include "protocols/HttpHeaderNames.h"
#include "protocols/HttpRequest.h"
#include "protocols/Url.h"

namespace orv {

namespace {

std::unique_ptr<CStream> BuildTransport(CEventLoop& loop, const CUrl& url) {
    return ProxySettings().BuildChain(loop, TSockAddress(url.Host, url.Port),
                                      url.Scheme == SchemeHttps);
}

CHttpRequest BuildRangeRequest(int64_t offset, const CDownloadRequest& request,
                               const std::string& ifRange) {
    CHttpRequest built = BuildHttpRequest(offset, request);
    // Without Range a server ignores If-Range; with it, a changed file comes back whole (200).
    if (!ifRange.empty() && !built.GetHeader(http::kRange).empty())
        built.SetHeader(http::kIfRange, ifRange);
    return built;
}

}  // namespace

std::unique_ptr<CStream> MakeProtocolClient(int32_t kind, const CDownloadRequest& request,
                                            int64_t offset, CEventLoop& loop,
                                            int64_t knownSize, const std::string& ifRange) {
    TSockAddress proxy;
    std::string proxyUser;
    std::string proxyPassword;
    switch (kind) {
        case kProtocolHttp:
            if (ProxySettings().GetHttpProxy(proxy, proxyUser, proxyPassword)) {
                // Sent to the HTTP proxy as it is, in absolute form, instead of a CONNECT
                // tunnel; the proxy's settings are read once, so request and chain agree.
                CHttpRequest http = BuildRangeRequest(offset, request, ifRange);
                UseHttpProxy(http, proxyUser, proxyPassword);
                return std::make_unique<CHttpClient>(
                    loop, std::move(http), offset, [proxy](CEventLoop& l, const CUrl&) {
                        return ProxySettings().BuildDirectChain(l, proxy);
                    },
                    nullptr, knownSize);
            }
            [[fallthrough]];
        case kProtocolHttps:
            return std::make_unique<CHttpClient>(loop, BuildRangeRequest(offset, request, ifRange),
                                                 offset, BuildTransport, nullptr, knownSize);
        case kProtocolFtp:
            return MakeFtpClient(loop, request, offset, [](CEventLoop& l, const TSockAddress& a) {
                return ProxySettings().BuildChain(l, a, false);
            });
        default:
            return nullptr;
    }
}

TResponseFacts ResponseFacts(CStream& client) {
    TResponseFacts facts;
    if (auto* http = dynamic_cast<CHttpClient*>(&client)) {
        const CHttpResponse& response = http->GetResponse();
        facts.location = response.GetLocation();
        facts.fileName = response.GetFileName();
        facts.validator = ValidatorFromFields(response.GetField(http::kETag),
                                              response.GetField(http::kLastModified),
                                              response.GetField(http::kDate));
        facts.status = response.GetStatus();
        if (response.HasField(http::kRetryAfter))
            facts.retryAfterSeconds =
                ParseRetryAfter(response.GetField(http::kRetryAfter), std::time(nullptr));
    } else if (auto* ftp = dynamic_cast<CFtpClient*>(&client)) {
        if (ftp->GetControl() != nullptr) facts.ftpReply = ftp->GetControl()->GetLastReplyCode();
    }
    return facts;
}

}  // namespace orv
