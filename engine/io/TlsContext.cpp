#include "io/TlsContext.h"

#include "core/ErrorText.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <utility>

#include "core/GlobalSettings.h"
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
    if (TSockAddress::IsDottedIpv4(host))  // no SNI for addresses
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
    if (ssl != nullptr) SSL_free(ssl);  // frees OpenSSL's end of the pair
    if (network != nullptr) BIO_free(network);
}

bool TTlsContext::Start(const std::string& host, int32_t& code, std::string& reason) {
    code = kErrTlsCredentials;
    verify = GlobalSettings().GetTlsVerify();
    ssl = Contexts().NewSession(verify, GlobalSettings().GetTlsCaFile(), reason);
    if (ssl == nullptr) return false;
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
