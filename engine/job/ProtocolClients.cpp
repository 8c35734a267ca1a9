#include "job/ProtocolClients.h"

#include <ctime>

#include "core/ProxySettings.h"
#include "job/ConnectionRules.h"
#include "job/DownloadJob.h"
#include "protocols/FtpClient.h"
#include "protocols/HttpClient.h"
#include "protocols/HttpRequest.h"
#include "protocols/Url.h"

namespace orv {

namespace {

std::unique_ptr<CStream> BuildTransport(CEventLoop& loop, const CUrl& url) {
    return ProxySettings().BuildChain(loop, TSockAddress(url.Host, url.Port),
                                      url.Scheme == SchemeHttps);
}

}  // namespace

std::unique_ptr<CStream> MakeProtocolClient(int32_t kind, const CDownloadRequest& request,
                                            int64_t offset, CEventLoop& loop) {
    switch (kind) {
        case kProtocolHttp:
        case kProtocolHttps:
            return std::make_unique<CHttpClient>(loop, BuildHttpRequest(offset, request), offset,
                                                 BuildTransport);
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
        facts.status = response.GetStatus();
        if (response.HasField("Retry-After"))
            facts.retryAfterSeconds =
                ParseRetryAfter(response.GetField("Retry-After"), std::time(nullptr));
    } else if (auto* ftp = dynamic_cast<CFtpClient*>(&client)) {
        if (ftp->GetControl() != nullptr) facts.ftpReply = ftp->GetControl()->GetLastReplyCode();
    }
    return facts;
}

}  // namespace orv
