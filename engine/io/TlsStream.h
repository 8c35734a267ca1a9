#pragma once
// CTlsStream: TLS over any stream chain (the socket stream, or a proxy connector that has
// already tunnelled to the target). Upward it is a plain stream: callers write and read
// plaintext; downward it moves ciphertext through the inner stream, driven by that stream's
// signals. It never blocks.
//
// States: kIdle, kConnecting (inner Open pending), kHandshaking, kEstablished, kFailed.
//   Open: starts the inner stream; the handshake runs when it is connected. Connected of this
//     stream is raised once the handshake is complete; Failed on any failure (the stream
//     stays in kFailed until the owner closes or destroys it).
//   Read: plaintext, IoDone with 0 bytes once the peer sent its closing record
//     (close_notify); a connection that ends without one fails with kErrPeerClosed, as the data
//     may have been cut on the way. Readers that know where their data ends (a length, the
//     last chunk) never read that far, so servers that skip the record after such a body
//     are not affected. Application data that arrived together with the last handshake
//     message is returned by the first Read at once.
//   Write: encrypts everything (one record per 16384 bytes) and counts the whole length; the
//     ciphertext that the inner stream cannot take yet goes out on its next Writable. A zero
//     length gives IoPending.
//   Close: drops the session without sending a closing record, then closes the inner stream.
//
// The server certificate is verified against the system CA store (and the CA file of the
// global TLS settings) unless verification is turned off there; a failed verification fails
// the connection with kErrTlsCertificate and leaves its reason in VerifyErrorText() and in
// LastTlsVerifyError() of io/TlsContext.h. A server that asks for a client certificate fails
// it with kErrTlsClientCertificate.
//
// Codes: kErrTlsCredentials no TLS context (e.g. unreadable CA file), kErrTlsHandshake handshake
// failed, kErrTlsClientCertificate client certificate requested, kErrTlsEncrypt encryption failed,
// kErrTlsCertificate certificate rejected, kErrTlsWrite writing ciphertext failed, kErrTlsRead
// reading ciphertext failed, kErrPeerClosed peer closed during the handshake or without a closing
// record.
#include <memory>
#include <string>

#include "io/StreamLayer.h"
#include "io/TlsContext.h"

namespace orv {

class CTlsStream : public TStreamLayer<CTlsStream> {
public:
    enum TState : int { kIdle = 0, kConnecting = 1, kHandshaking = 2, kEstablished = 3, kFailed = 4 };

    // target: the server as the URL names it; its host text is sent as SNI and checked
    // against the certificate as options say.
    CTlsStream(std::unique_ptr<CStream> inner, const TSockAddress& target, TTlsOptions options);
    ~CTlsStream() override;

    TIoResult Open() override;
    void Close() override;
    TIoResult Write(const void* data, size_t length, size_t& written) override;
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    // The server's address is the one below TLS.
    bool GetPeerAddress(TSockAddress& out) override { return Inner().GetPeerAddress(out); }
    bool HasOtherAddress() override { return Inner().HasOtherAddress(); }

    int State() const { return m_state; }
    // Why the certificate was rejected (kErrTlsCertificate) or could not be checked
    // (kErrTlsCredentials, e.g. "cannot load the CA file"); empty otherwise.
    const std::string& VerifyErrorText() const { return m_verifyError; }

private:
    friend class TStreamLayer<CTlsStream>;
    // Every change of m_state goes through here (and is traced).
    void SetState(TState state);
    TIoResult FirstHandshakeStep();
    TIoResult HandshakeStep();
    TIoResult HandshakeFailed(int sslError);
    TIoResult Established();
    TIoResult ReadRaw(size_t limit, size_t& total);
    TIoResult SendPending();
    TIoResult Fail(int32_t code);
    TIoResult Refuse(int32_t code);
    void ReportStep(TIoResult result);
    void ContinueHandshake();

    void OnInnerConnected(CStream*);
    void OnInnerReadable(CStream*);
    void OnInnerWritable(CStream*);
    void OnInnerFailed(int code, CStream*);

    std::unique_ptr<TTlsContext> m_tls;
    TTlsOptions m_options;
    int m_state = kIdle;
    std::string m_verifyError;
};

// The TLS layer of a connection chain: inner is the chain so far, target the HTTPS server.
std::unique_ptr<CStream> MakeTlsStream(std::unique_ptr<CStream> inner, const TSockAddress& target,
                                       const TTlsOptions& options, CEventLoop& loop);

}  // namespace orv
