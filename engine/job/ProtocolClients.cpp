#include "job/ProtocolClients.h"

#include <algorithm>
#include <ctime>

#include "core/GlobalSettings.h"
#include "core/ProxySettings.h"
#include "io/ConnectionChain.h"
#include "io/SpeedLimiter.h"
#include "job/ConnectionRules.h"
#include "job/DownloadJob.h"
#include "protocols/CookieJar.h"
#include "protocols/FtpClient.h"
#include "protocols/HttpClient.h"
#include "protocols/HttpHeaderNames.h"
#include "protocols/HttpRequest.h"
#include "protocols/Url.h"

namespace orv {

namespace {

CHttpRequest BuildRangeRequest(int64_t offset, const CDownloadRequest& request,
                               const std::string& ifRange, CCookieJar& jar,
                               const std::string& userAgent) {
    CHttpRequest built = BuildHttpRequest(offset, request, jar, userAgent);
    // Without Range a server ignores If-Range; with it, a changed file comes back whole (200).
    if (!ifRange.empty() && !built.GetHeader(http::kRange).empty())
        built.SetHeader(http::kIfRange, ifRange);
    return built;
}

}  // namespace

std::unique_ptr<CStream> CProtocolClientFactory::MakeClient(int32_t kind,
                                                            const CDownloadRequest& request,
                                                            int64_t offset, CEventLoop& loop,
                                                            int64_t knownSize,
                                                            const std::string& ifRange) {
    CSpeedLimiter& limiter = m_limiter;  // the chains outlive this call, not the factory
    // The proxy's settings are read once, so request and chain agree.
    const TProxyRoute route = m_proxy.Route();
    switch (kind) {
        case kProtocolHttp:
            if (route.type == kProxyHttp) {
                // Sent to the HTTP proxy as it is, in absolute form, instead of a CONNECT
                // tunnel (most proxies allow CONNECT to port 443 only).
                CHttpRequest http =
                    BuildRangeRequest(offset, request, ifRange, m_jar, m_settings.GetUserAgent());
                UseHttpProxy(http, route.user, route.password);
                const TSockAddress proxy(route.host, route.port);
                return std::make_unique<CHttpClient>(
                    loop, std::move(http), offset,
                    [&limiter, proxy](CEventLoop& l, const CUrl&) {
                        return BuildDirectChain(l, proxy, limiter);
                    },
                    &m_jar, knownSize);
            }
            [[fallthrough]];
        case kProtocolHttps:
            return std::make_unique<CHttpClient>(
                loop, BuildRangeRequest(offset, request, ifRange, m_jar, m_settings.GetUserAgent()),
                offset,
                [route, &limiter](CEventLoop& l, const CUrl& url) {
                    return BuildConnectionChain(l, TSockAddress(url.Host, url.Port),
                                                url.Scheme == SchemeHttps, route, limiter);
                },
                &m_jar, knownSize);
        case kProtocolFtp:
            return MakeFtpClient(
                loop, request, offset,
                [route, &limiter](CEventLoop& l, const TSockAddress& a) {
                    return BuildConnectionChain(l, a, false, route, limiter);
                },
                m_settings.GetFtpUserName(), m_settings.GetFtpPassword());
        default:
            return nullptr;
    }
}

bool CProtocolClientFactory::Reposition(CStream& client, int64_t offset) {
    auto* ftp = dynamic_cast<CFtpClient*>(&client);
    return ftp != nullptr && ftp->Reposition(offset);
}

namespace {
// The text after the status code on the head's first line. It is shown to users, so only
// printable ASCII is kept and the length is bounded.
std::string ReasonPhrase(const std::string& head) {
    const size_t end = std::min(head.find_first_of("\r\n"), head.size());
    size_t pos = head.find(' ');                        // after the version
    if (pos == std::string::npos || pos >= end) return {};
    pos = head.find_first_not_of(' ', pos);
    pos = pos == std::string::npos ? end : head.find(' ', pos);  // after the code
    if (pos == std::string::npos || pos >= end) return {};
    std::string reason;
    for (size_t i = pos + 1; i < end && reason.size() < 128; ++i) {
        const unsigned char c = static_cast<unsigned char>(head[i]);
        if (c >= 0x20 && c < 0x7F) reason += static_cast<char>(c);
    }
    const size_t first = reason.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return reason.substr(first, reason.find_last_not_of(' ') - first + 1);
}
}  // namespace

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
        if (facts.status != 0) facts.reason = ReasonPhrase(response.GetHeadText());
        if (response.HasField(http::kRetryAfter))
            facts.retryAfterSeconds =
                ParseRetryAfter(response.GetField(http::kRetryAfter), std::time(nullptr));
    } else if (auto* ftp = dynamic_cast<CFtpClient*>(&client)) {
        if (ftp->GetControl() != nullptr) facts.ftpReply = ftp->GetControl()->GetLastReplyCode();
    }
    return facts;
}

}  // namespace orv
