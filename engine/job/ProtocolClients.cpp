#include "job/ProtocolClients.h"

#include <algorithm>
#include <ctime>

#include "core/GlobalSettings.h"
#include "core/ProxySettings.h"
#include "io/AsciiText.h"
#include "io/ConnectionChain.h"
#include "io/SpeedLimiter.h"
#include "job/ConnectionRules.h"
#include "job/DownloadJob.h"
#include "protocols/CookieJar.h"
#include "protocols/FtpClient.h"
#include "protocols/HttpClient.h"
#include "protocols/HttpConnectionPool.h"
#include "protocols/HttpHeaderNames.h"
#include "protocols/HttpRequest.h"
#include "protocols/Url.h"

namespace orv {

namespace {

CHttpRequest BuildRangeRequest(int64_t offset, int64_t end, const CDownloadRequest& request,
                               const std::string& ifRange, CCookieJar& jar,
                               const std::string& userAgent, bool keepAlive) {
    CHttpRequest built = BuildHttpRequest(offset, request, jar, userAgent);
    if (end > offset) {
        built.SetHeader(http::kRange, "bytes=" + std::to_string(offset) + "-" +
                                          std::to_string(end - 1));
    }
    // The caller's own Connection field, if any, stays as it is.
    if (keepAlive && request.extraHeaders.count(http::kConnection) == 0)
        built.SetHeader(http::kConnection, "keep-alive");
    // Without Range a server ignores If-Range; with it, a changed file comes back whole (200).
    if (!ifRange.empty() && !built.GetHeader(http::kRange).empty())
        built.SetHeader(http::kIfRange, ifRange);
    return built;
}

void AppendKeyPart(std::string& key, std::string_view part) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
}

// The proxy and its login: a connection through one proxy never serves another route.
void AppendRouteParts(std::string& key, const TProxyRoute& route) {
    AppendKeyPart(key, std::to_string(route.type));
    if (route.type != kProxyNone) {
        AppendKeyPart(key, ToLowerAscii(route.host));
        AppendKeyPart(key, std::to_string(route.port));
        AppendKeyPart(key, route.user);
        AppendKeyPart(key, route.password);
    }
}

// Length-prefixed parts, so no host or login can be made to read as another.
std::string PoolKey(const CUrl& url, const TProxyRoute& route, const TTlsOptions& tls) {
    std::string key;
    AppendKeyPart(key, url.Scheme == SchemeHttps ? "https" : "http");
    AppendKeyPart(key, ToLowerAscii(url.Host));
    AppendKeyPart(key, std::to_string(url.Port));
    AppendRouteParts(key, route);
    if (url.Scheme == SchemeHttps) {
        AppendKeyPart(key, tls.verify ? "verify" : "no-verify");
        AppendKeyPart(key, tls.caFile);
    }
    return key;
}

// The peer whose per-client limits count: host, port and the proxy between.
std::string FtpServerKey(const CUrl& url, const TProxyRoute& route) {
    std::string key;
    AppendKeyPart(key, "ftp");
    AppendKeyPart(key, ToLowerAscii(url.Host));
    AppendKeyPart(key, std::to_string(url.Port != 0 ? url.Port : DefaultPort(SchemeFtp)));
    AppendRouteParts(key, route);
    return key;
}

}  // namespace

std::unique_ptr<CStream> CProtocolClientFactory::MakeRangeClient(int32_t kind,
                                                                 const CDownloadRequest& request,
                                                                 int64_t offset, int64_t end,
                                                                 CEventLoop& loop,
                                                                 int64_t knownSize,
                                                                 const std::string& ifRange) {
    CSpeedLimiter& limiter = m_limiter;  // the chains outlive this call, not the factory
    CResolver& resolver = m_resolver;
    // The proxy's settings are read once, so request and chain agree.
    const TProxyRoute route = m_proxy.Route();
    // So are the TLS settings: the kept connection's key and its chain's checks agree.
    const TTlsOptions tls{m_settings.GetTlsVerify(), m_settings.GetTlsCaFile()};
    THttpReuse reuse;
    const bool keepAlive = m_pool != nullptr && (kind == kProtocolHttp || kind == kProtocolHttps);
    if (keepAlive) {
        CUrl url;
        url.Parse(request.strUrl);
        reuse.pool = m_pool;
        reuse.key = PoolKey(url, route, tls);
    }
    switch (kind) {
        case kProtocolHttp:
            if (route.type == kProxyHttp) {
                // Sent to the HTTP proxy as it is, in absolute form, instead of a CONNECT
                // tunnel (most proxies allow CONNECT to port 443 only).
                CHttpRequest http = BuildRangeRequest(offset, end, request, ifRange, m_jar,
                                                      m_settings.GetUserAgent(), keepAlive);
                UseHttpProxy(http, route.user, route.password);
                const TSockAddress proxy(route.host, route.port);
                return std::make_unique<CHttpClient>(
                    loop, std::move(http), offset,
                    [&limiter, &resolver, proxy](CEventLoop& l, const CUrl&) {
                        return BuildDirectChain(l, proxy, limiter, resolver);
                    },
                    &m_jar, knownSize, std::move(reuse));
            }
            [[fallthrough]];
        case kProtocolHttps:
            return std::make_unique<CHttpClient>(
                loop,
                BuildRangeRequest(offset, end, request, ifRange, m_jar, m_settings.GetUserAgent(),
                                  keepAlive),
                offset,
                [route, tls, &limiter, &resolver](CEventLoop& l, const CUrl& url) {
                    return BuildConnectionChain(l, TSockAddress(url.Host, url.Port),
                                                url.Scheme == SchemeHttps, route, tls, limiter,
                                                resolver);
                },
                &m_jar, knownSize, std::move(reuse));
        case kProtocolFtp: {
            // A session is kept under the login it made: the same server, user name and
            // password, through the same proxy.
            TFtpReuse ftpReuse;
            CUrl login;
            if (m_ftpPool != nullptr &&
                FtpLoginUrl(request, m_settings.GetFtpUserName(), m_settings.GetFtpPassword(),
                            login)) {
                ftpReuse.pool = m_ftpPool;
                ftpReuse.server = FtpServerKey(login, route);
                ftpReuse.key = ftpReuse.server;
                AppendKeyPart(ftpReuse.key, login.UserName);
                AppendKeyPart(ftpReuse.key, login.Password);
            }
            return MakeFtpClient(
                loop, request, offset,
                [route, &limiter, &resolver](CEventLoop& l, const TSockAddress& a) {
                    return BuildConnectionChain(l, a, false, route, TTlsOptions(), limiter,
                                                resolver);
                },
                m_settings.GetFtpUserName(), m_settings.GetFtpPassword(), std::move(ftpReuse),
                knownSize);
        }
        default:
            return nullptr;
    }
}

bool CProtocolClientFactory::Reposition(CStream& client, int64_t offset) {
    auto* ftp = dynamic_cast<CFtpClient*>(&client);
    return ftp != nullptr && ftp->Reposition(offset);
}

bool CProtocolClientFactory::IsWaiting(CStream& client) {
    auto* ftp = dynamic_cast<CFtpClient*>(&client);
    return ftp != nullptr && ftp->IsWaiting();
}

bool CProtocolClientFactory::TryOtherAddress(CStream& client) {
    TSockAddress peer;
    if (!client.GetPeerAddress(peer)) return false;  // a proxy carries it, or no connection
    m_resolver.NoteUnanswered(peer);
    return client.HasOtherAddress();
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
