#pragma once
// The protocol clients a connection can use, behind one seam: a client is a CStream whose
// Connected signal means "response head accepted" and whose Read hands out body bytes.
#include <cstdint>
#include <memory>
#include <string>

#include "core/DownloadRequest.h"
#include "io/Stream.h"
#include "job/Validator.h"

namespace orv {

class CCookieJar;
class CResolver;
class CEventLoop;
class CGlobalSettings;
class CFtpSessionPool;
class CHttpConnectionPool;
class CProxySettings;
class CSpeedLimiter;

// What the last response said, as far as the connection acts on it.
struct TResponseFacts {
    std::string location;  // Location of a 3xx response
    std::string fileName;  // proposed by Content-Disposition (UTF-8)
    TValidator validator;  // the version of the file the response is about
    int32_t status = 0;    // HTTP status of the head that was read, 0 when none
    std::string reason;    // its reason phrase, printable ASCII only, at most 128 bytes
    int64_t retryAfterSeconds = -1;  // the head's Retry-After from now; -1 none or unreadable
    int32_t ftpReply = 0;  // the last FTP reply code read, 0 when none
};
TResponseFacts ResponseFacts(CStream& client);

// Where a connection gets its clients from: the engine's protocol clients, or a test's fakes.
class IClientFactory {
public:
    // The client for the job's protocol kind, positioned at offset; none for a kind without
    // one. knownSize: the file's size when the download knows it (-1 if not); an HTTP answer
    // for a range must report that total. ifRange: the validator an HTTP range request sends
    // as If-Range ("" for none).
    virtual std::unique_ptr<CStream> MakeClient(int32_t kind, const CDownloadRequest& request,
                                                int64_t offset, CEventLoop& loop,
                                                int64_t knownSize, const std::string& ifRange) = 0;
    // As ResponseFacts, for a client this factory made.
    virtual TResponseFacts Facts(CStream& client) = 0;
    // Moves a client this factory made, whose head was in, to offset over the connection it
    // already has; Connected follows as for a new client. False when its protocol cannot
    // (the caller then makes a new client).
    virtual bool Reposition(CStream& /*client*/, int64_t /*offset*/) { return false; }
    // Whether a client this factory made waits for the server to have room for it (an FTP
    // session held back by the server's per-client limit): not the server's silence.
    virtual bool IsWaiting(CStream& /*client*/) { return false; }
    // A client this factory made reached its server and heard no head in time. When the
    // server's name has another address that is still worth a try, the factory makes the
    // clients it makes next try that one first and says true (the caller then makes a new
    // client); false when there is none.
    virtual bool TryOtherAddress(CStream& /*client*/) { return false; }
    // As MakeClient, for the bytes from offset up to end (exclusive; -1: to the end of the
    // file). An HTTP client then asks for exactly that range, so its body ends cleanly where
    // the connection will leave it and the connection can carry the next request.
    virtual std::unique_ptr<CStream> MakeRangeClient(int32_t kind, const CDownloadRequest& request,
                                                     int64_t offset, int64_t end,
                                                     CEventLoop& loop, int64_t knownSize,
                                                     const std::string& ifRange) {
        (void)end;
        return MakeClient(kind, request, offset, loop, knownSize, ifRange);
    }

protected:
    ~IClientFactory() = default;
};

// The engine's clients: connection chains built through the given proxy settings, cookies
// sent from and stored in the given jar, the user agent and FTP login of the given settings
// read once per client. With a connection pool, HTTP requests ask for keep-alive and their
// connections are kept there between requests, under a key made of everything that decides
// where the bytes go: scheme, host, port, proxy and its login, TLS verification. With an FTP
// session pool, logged-in FTP sessions are kept the same way under host, port, proxy and its
// login, user name and password.
class CProtocolClientFactory final : public IClientFactory {
public:
    CProtocolClientFactory(CGlobalSettings& settings, CProxySettings& proxy,
                           CSpeedLimiter& limiter, CCookieJar& jar, CResolver& resolver,
                           CHttpConnectionPool* pool = nullptr,
                           CFtpSessionPool* ftpPool = nullptr)
        : m_settings(settings), m_proxy(proxy), m_limiter(limiter), m_jar(jar),
          m_resolver(resolver), m_pool(pool), m_ftpPool(ftpPool) {}
    std::unique_ptr<CStream> MakeClient(int32_t kind, const CDownloadRequest& request,
                                        int64_t offset, CEventLoop& loop, int64_t knownSize,
                                        const std::string& ifRange) override {
        return MakeRangeClient(kind, request, offset, -1, loop, knownSize, ifRange);
    }
    std::unique_ptr<CStream> MakeRangeClient(int32_t kind, const CDownloadRequest& request,
                                             int64_t offset, int64_t end, CEventLoop& loop,
                                             int64_t knownSize,
                                             const std::string& ifRange) override;
    TResponseFacts Facts(CStream& client) override { return ResponseFacts(client); }
    // An FTP client keeps its logged-in session.
    bool Reposition(CStream& client, int64_t offset) override;
    bool IsWaiting(CStream& client) override;
    // The silent address is noted with the resolver, whose order then puts it last.
    bool TryOtherAddress(CStream& client) override;

private:
    CGlobalSettings& m_settings;
    CProxySettings& m_proxy;
    CSpeedLimiter& m_limiter;
    CCookieJar& m_jar;
    CResolver& m_resolver;  // host names of servers and proxies
    CHttpConnectionPool* m_pool;
    CFtpSessionPool* m_ftpPool;  // logged-in FTP sessions, under the login's key
};

}  // namespace orv
