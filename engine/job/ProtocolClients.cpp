#include "job/ProtocolClients.h"

#include <cctype>
#include <string_view>

#include "core/ProxySettings.h"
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

// Field names are matched without regard to case; the first of a name counts.
std::string FieldValue(const CHttpResponse& response, std::string_view name) {
    for (const auto& [field, value] : response.GetFields()) {
        if (field.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(field[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return value;
    }
    return {};
}

}  // namespace

std::unique_ptr<CStream> MakeProtocolClient(int32_t kind, const CDownloadRequest& request,
                                            int64_t offset, CEventLoop& loop,
                                            const std::string& ifRange) {
    switch (kind) {
        case kProtocolHttp:
        case kProtocolHttps:
            return std::make_unique<CHttpClient>(loop, BuildRangeRequest(offset, request, ifRange),
                                                 offset, BuildTransport);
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
        facts.validator = ValidatorFromFields(FieldValue(response, http::kETag),
                                              FieldValue(response, http::kLastModified),
                                              FieldValue(response, http::kDate));
    }
    return facts;
}

}  // namespace orv
