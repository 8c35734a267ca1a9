#include "io/TlsContext.h"

#include "core/ErrorText.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "io/SockAddress.h"

namespace orv {

namespace {

// We never present a client certificate. OpenSSL would answer a certificate request with an
// empty certificate and carry on; we stop the handshake instead (SSL_ERROR_WANT_X509_LOOKUP)
// so the caller can report that the server wants one.
int OnClientCertificateRequest(SSL* ssl, X509**, EVP_PKEY**) {
    if (auto* context = static_cast<TTlsContext*>(SSL_get_app_data(ssl)))
        context->certificateRequested = true;
    return -1;
}

std::string OpenSslErrorText() {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    if (error == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return text;
}

// The sessions servers handed out under one client context, per origin. Bounded: a few per
// origin (the newest are the likeliest to be accepted) and a few hundred origins.
class CSessionStore {
public:
    CSessionStore() = default;
    CSessionStore(const CSessionStore&) = delete;
    CSessionStore& operator=(const CSessionStore&) = delete;
    ~CSessionStore() {
        for (auto& entry : m_origins)
            for (SSL_SESSION* session : entry.second.sessions) SSL_SESSION_free(session);
    }

    // A session to offer to origin (the caller owns the reference), or null. A TLS 1.3
    // session leaves the store: its ticket is for one connection.
    SSL_SESSION* Take(const std::string& origin) {
        std::lock_guard<std::mutex> hold(m_mutex);
        const auto it = m_origins.find(origin);
        if (it == m_origins.end()) return nullptr;
        std::deque<SSL_SESSION*>& sessions = it->second.sessions;
        SSL_SESSION* found = nullptr;
        while (!sessions.empty() && found == nullptr) {
            SSL_SESSION* session = sessions.back();
            if (!IsUsable(session)) {
                sessions.pop_back();
                SSL_SESSION_free(session);
            } else if (SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION) {
                sessions.pop_back();
                found = session;
            } else {
                SSL_SESSION_up_ref(session);
                found = session;
            }
        }
        if (sessions.empty()) m_origins.erase(it);
        return found;
    }

    // Keeps session (takes the caller's reference) for origin.
    void Add(const std::string& origin, SSL_SESSION* session) {
        std::lock_guard<std::mutex> hold(m_mutex);
        auto it = m_origins.find(origin);
        if (it == m_origins.end()) {
            if (m_origins.size() >= kMaxOrigins) DropLeastRecent();
            it = m_origins.emplace(origin, TOrigin{}).first;
        }
        it->second.lastAdded = ++m_clock;
        std::deque<SSL_SESSION*>& sessions = it->second.sessions;
        sessions.push_back(session);
        while (sessions.size() > kPerOrigin) {
            SSL_SESSION_free(sessions.front());
            sessions.pop_front();
        }
    }

private:
    static constexpr size_t kPerOrigin = 4;
    static constexpr size_t kMaxOrigins = 256;

    struct TOrigin {
        std::deque<SSL_SESSION*> sessions;  // oldest first
        uint64_t lastAdded = 0;
    };

    static bool IsUsable(const SSL_SESSION* session) {
        const long age = static_cast<long>(std::time(nullptr)) - SSL_SESSION_get_time(session);
        return SSL_SESSION_is_resumable(session) == 1 && age >= 0 &&
               age < SSL_SESSION_get_timeout(session);
    }

    void DropLeastRecent() {
        auto oldest = m_origins.begin();
        for (auto it = m_origins.begin(); it != m_origins.end(); ++it)
            if (it->second.lastAdded < oldest->second.lastAdded) oldest = it;
        for (SSL_SESSION* session : oldest->second.sessions) SSL_SESSION_free(session);
        m_origins.erase(oldest);
    }

    std::mutex m_mutex;  // the contexts are shared by the network threads of all managers
    std::map<std::string, TOrigin> m_origins;
    uint64_t m_clock = 0;
};

// The store lives in the context's extra data and ends with the context, after the last
// session that may still hand it a ticket.
void FreeSessionStore(void*, void* store, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<CSessionStore*>(store);
}

int SessionStoreIndex() {
    static const int index =
        SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &FreeSessionStore);
    return index;
}

CSessionStore* SessionStoreOf(SSL_CTX* ctx) {
    return static_cast<CSessionStore*>(SSL_CTX_get_ex_data(ctx, SessionStoreIndex()));
}

// A session the server completed (TLS 1.2) or a ticket it sent after the handshake (TLS 1.3):
// kept for the origin of the connection. Sessions only arise from handshakes that passed the
// certificate check of this context.
int OnNewSession(SSL* ssl, SSL_SESSION* session) {
    const auto* context = static_cast<TTlsContext*>(SSL_get_app_data(ssl));
    CSessionStore* store = SessionStoreOf(SSL_get_SSL_CTX(ssl));
    if (context == nullptr || store == nullptr || context->origin.empty()) return 0;
    store->Add(context->origin, session);
    return 1;  // the store holds the reference now
}

// ALPN: the protocol every request on these connections speaks.
constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

SSL_CTX* NewClientContext(bool verify, const std::string& caFile, std::string& reason) {
    reason.clear();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        reason = OpenSslErrorText();
        return nullptr;
    }
    // Renegotiation requests from the server are not acted upon.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    // Records are pulled from memory: let OpenSSL take whole chunks at once.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_client_cert_cb(ctx, &OnClientCertificateRequest);
    // Sessions are kept by us per origin; OpenSSL's own client cache is not keyed that way.
    auto* store = new CSessionStore;
    if (SessionStoreIndex() < 0 || SSL_CTX_set_ex_data(ctx, SessionStoreIndex(), store) != 1) {
        delete store;
    } else {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
        SSL_CTX_sess_set_new_cb(ctx, &OnNewSession);
    }
    // Returns 0 on success. Without it the connection still works, only unannounced.
    if (SSL_CTX_set_alpn_protos(ctx, kAlpnHttp11, sizeof kAlpnHttp11) != 0) ERR_clear_error();
    if (!verify) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return ctx;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        reason = "cannot load the system CA certificates";
    else if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1)
        reason = "cannot load the CA file";
    if (reason.empty()) return ctx;
    // A CA file that was asked for and cannot be used fails the connection rather than
    // quietly verifying against less.
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return nullptr;
}

// The shared client contexts, one per (verify, CA file). A handful at most: settings change
// rarely, and the cache is emptied if it ever grows beyond that.
class CContextCache {
public:
    // A new session on the context for the setting, or none with a reason.
    SSL* NewSession(bool verify, const std::string& caFile, std::string& reason) {
        std::lock_guard<std::mutex> hold(m_mutex);
        const auto key = std::make_pair(verify, verify ? caFile : std::string());
        auto it = m_contexts.find(key);
        if (it == m_contexts.end()) {
            SSL_CTX* ctx = NewClientContext(verify, caFile, reason);
            if (ctx == nullptr) return nullptr;
            if (m_contexts.size() >= kMaxContexts) ClearLocked();
            it = m_contexts.emplace(key, ctx).first;
        }
        SSL* ssl = SSL_new(it->second);  // takes its own reference to the context
        if (ssl == nullptr) reason = OpenSslErrorText();
        return ssl;
    }

    void Clear() {
        std::lock_guard<std::mutex> hold(m_mutex);
        ClearLocked();
    }

private:
    static constexpr size_t kMaxContexts = 8;

    void ClearLocked() {
        for (auto& entry : m_contexts) SSL_CTX_free(entry.second);
        m_contexts.clear();
    }

    std::mutex m_mutex;
    std::map<std::pair<bool, std::string>, SSL_CTX*> m_contexts;
};

// Never destroyed: OpenSSL cleans itself up at exit, possibly before static destructors run.
CContextCache& Contexts() {
    static auto* cache = new CContextCache;
    return *cache;
}

// Sets the server name for SNI and the name the certificate must carry.
bool SetPeerName(SSL* ssl, const std::string& host) {
    if (host.empty()) return true;
    if (TSockAddress::IsDottedIpv4(host) || TSockAddress::IsIpv6Literal(host))  // no SNI
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

// Buffer sizes of the BIO pair: ciphertext in (room for a large read from the socket) and
// out (a few records; the stream collects after every record it builds).
constexpr size_t kIncomingPair = 64 * 1024;
constexpr size_t kOutgoingPair = 64 * 1024;

thread_local std::string t_lastVerifyError;

}  // namespace

TTlsContext::~TTlsContext() {
    // Connections end without a closing record (see TlsStream.h). OpenSSL would take that as
    // a bad end and make the session unusable; since TLS 1.1 it is no reason to refuse
    // resumption (RFC 4346 7.2.1), and a fatal alert has already made the session unusable.
    if (ssl != nullptr && SSL_is_init_finished(ssl))
        SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    if (ssl != nullptr) SSL_free(ssl);  // frees OpenSSL's end of the pair
    if (network != nullptr) BIO_free(network);
}

bool TTlsContext::Start(const std::string& host, uint16_t port, const TTlsOptions& options,
                        int32_t& code, std::string& reason) {
    code = kErrTlsCredentials;
    verify = options.verify;
    ssl = Contexts().NewSession(verify, options.caFile, reason);
    if (ssl == nullptr) return false;
    // Host names are case-insensitive; the rest of the text is kept as it is.
    origin = host;
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    origin += ":" + std::to_string(port);
    if (CSessionStore* store = SessionStoreOf(SSL_get_SSL_CTX(ssl))) {
        if (SSL_SESSION* session = store->Take(origin)) {
            SSL_set_session(ssl, session);  // takes a reference of its own
            SSL_SESSION_free(session);
        }
    }
    BIO* inside = nullptr;
    if (BIO_new_bio_pair(&inside, kOutgoingPair, &network, kIncomingPair) != 1) {
        reason = OpenSslErrorText();
        return false;
    }
    SSL_set_bio(ssl, inside, inside);
    SSL_set_app_data(ssl, this);
    SSL_set_connect_state(ssl);
    if (!SetPeerName(ssl, host)) {
        reason = "invalid host name for TLS: " + host;
        return false;
    }
    code = 0;
    return true;
}

size_t TTlsContext::IncomingSpace(uint8_t*& where) {
    char* space = nullptr;
    const ossl_ssize_t room = BIO_nwrite0(network, &space);
    where = reinterpret_cast<uint8_t*>(space);
    return room > 0 ? static_cast<size_t>(room) : 0;
}

void TTlsContext::CommitIncoming(size_t count) {
    char* space = nullptr;
    BIO_nwrite(network, &space, static_cast<int>(count));
}

void TTlsContext::CollectOutgoing() {
    if (outgoingOffset == outgoing.size()) {
        outgoing.clear();
        outgoingOffset = 0;
    }
    char* data = nullptr;
    for (ossl_ssize_t length; (length = BIO_nread0(network, &data)) > 0;) {
        outgoing.insert(outgoing.end(), data, data + length);
        BIO_nread(network, &data, static_cast<int>(length));
    }
}

bool TTlsContext::HasNewOutput() const { return BIO_ctrl_pending(network) > 0; }

void TTlsContext::DropOutgoing(size_t count) {
    outgoingOffset = std::min(outgoing.size(), outgoingOffset + count);
    if (outgoingOffset == outgoing.size()) {
        outgoing.clear();
        outgoingOffset = 0;
    }
}

bool TTlsContext::VerificationFailure(std::string& text) const {
    if (ssl == nullptr || !verify) return false;
    const long result = SSL_get_verify_result(ssl);
    if (result == X509_V_OK) return false;
    text = TlsVerifyResultText(result);
    return true;
}

std::string TlsVerifyResultText(long result) {
    switch (result) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "certificate does not match the host name";
        default:
            return X509_verify_cert_error_string(result);
    }
}

const std::string& LastTlsVerifyError() { return t_lastVerifyError; }
void SetLastTlsVerifyError(std::string text) {
    // The interface thread reads the reason through DlGetErrorText of the failure's code.
    SetErrorDetail(kErrTlsCertificate, text);
    t_lastVerifyError = std::move(text);
}

void ResetTlsContextCache() { Contexts().Clear(); }

}  // namespace orv
