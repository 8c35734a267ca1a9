#pragma once
// TTlsContext: the OpenSSL client session of one TLS stream, run over an in-memory BIO pair so
// that OpenSSL never touches a socket. Ciphertext from the network is read by the stream
// straight into the pair's buffer (no staging copy), and what OpenSSL produces (handshake
// messages, records) is collected into the outgoing vector, which the stream writes to the
// layer below it.
//
// Sessions come from a client SSL_CTX shared by every connection with the same verification
// setting (verify on/off, extra CA file); loading the system CA store once per setting instead
// of once per connection keeps opening many connections cheap.
//
// Each context keeps the sessions its servers handed out, per origin (host and port as the URL
// names them), so the next connection to that origin (another range of the same download or
// another download) resumes instead of running a full handshake. A session is only offered to
// the origin it came from and under the verification setting it was checked with. TLS 1.3
// tickets are used once each (RFC 8446 C.4, so connections cannot be linked by them); TLS 1.2
// sessions are reused. Every session offers ALPN "http/1.1".
//
// With verification on (the default) the server's chain must lead to a CA of the system store
// or of the extra CA file, and its certificate must name the host: a host name is matched
// against the DNS names, a dotted address against the IP addresses of the certificate.
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "orvanth.h"

namespace orv {

// TLS result codes.
// no client context could be set up
constexpr int32_t kErrTlsCredentials = DL_ERR_TLS_CREDENTIALS;
constexpr int32_t kErrTlsHandshake = DL_ERR_TLS_HANDSHAKE;          // the handshake failed
// the server asked for a client cert
constexpr int32_t kErrTlsClientCertificate = DL_ERR_TLS_CLIENT_CERTIFICATE;
constexpr int32_t kErrTlsEncrypt = DL_ERR_TLS_ENCRYPT;            // a record could not be built

// How a client checks its servers, as the caller read it from its settings when it built the
// connection: verify the certificate chain and name, trusting the system store plus caFile.
struct TTlsOptions {
    bool verify = true;
    std::string caFile;
};

struct TTlsContext {
    TTlsContext() = default;
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;
    ~TTlsContext();

    // Creates the session for host (SNI and certificate name check) under options, resuming
    // an earlier session with host:port when one is kept. On failure returns false with the
    // code (kErrTlsCredentials) and a reason.
    bool Start(const std::string& host, uint16_t port, const TTlsOptions& options,
               int32_t& code, std::string& reason);
    bool IsStarted() const { return ssl != nullptr; }

    // Room for network bytes: where they go and how many fit in one piece (0: full).
    size_t IncomingSpace(uint8_t*& where);
    // count bytes were placed at the address IncomingSpace gave.
    void CommitIncoming(size_t count);
    // Moves what OpenSSL has written into the outgoing vector.
    void CollectOutgoing();
    // Whether OpenSSL has written something not collected yet.
    bool HasNewOutput() const;
    bool HasOutgoing() const { return outgoingOffset < outgoing.size(); }
    const uint8_t* OutgoingData() const { return outgoing.data() + outgoingOffset; }
    size_t OutgoingSize() const { return outgoing.size() - outgoingOffset; }
    void DropOutgoing(size_t count);

    // After a failed handshake: the certificate verification failure, if that was the cause.
    // Returns false when the certificate was not what failed.
    bool VerificationFailure(std::string& text) const;

    SSL* ssl = nullptr;
    BIO* network = nullptr;  // our end of the pair (OpenSSL's end belongs to ssl)
    bool verify = true;
    bool certificateRequested = false;  // set when the server asked for a client certificate
    std::string origin;  // "host:port": where sessions this connection receives are kept
    std::vector<uint8_t> outgoing;  // ciphertext not yet written to the inner stream
    size_t outgoingOffset = 0;
};

// The human-readable reason for a verification result (X509_V_*). A name mismatch reads
// "certificate does not match the host name"; others use OpenSSL's wording, e.g.
// "certificate has expired" or "self-signed certificate".
std::string TlsVerifyResultText(long result);

// The reason of the last certificate verification failure on this thread (the network
// thread: every TLS stream runs there); empty when none happened yet.
const std::string& LastTlsVerifyError();
void SetLastTlsVerifyError(std::string text);

// Drops the shared client contexts and the sessions kept with them (tests; live sessions keep
// their context until they end).
void ResetTlsContextCache();

}  // namespace orv
