#include "io/TlsStream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>

#include "core/ErrorText.h"
#include "core/Trace.h"

namespace orv {

namespace {

// Ciphertext is taken from the inner stream in chunks this large: big enough that a fast
// download needs few calls, small enough that a peer cannot make us buffer much at once.
constexpr size_t kRawChunk = 64 * 1024;
// Plaintext per record (the TLS maximum).
constexpr size_t kMaxRecord = 16384;

}  // namespace

CTlsStream::CTlsStream(std::unique_ptr<CStream> inner, const TSockAddress& target,
                       TTlsOptions options)
    : TStreamLayer(std::move(inner), target), m_options(std::move(options)) {}

CTlsStream::~CTlsStream() = default;

TIoResult CTlsStream::Open() {
    m_tls = std::make_unique<TTlsContext>();
    m_verifyError.clear();
    SetState(kConnecting);
    const TIoResult result = m_inner->Open();
    if (result == IoDone) {
        SetState(kHandshaking);
        return FirstHandshakeStep();
    }
    if (result == IoFailed) {
        SetState(kFailed);
        SetError(m_inner->GetError());
    }
    return result;
}

void CTlsStream::Close() {
    // No closing record: the connection is dropped, as a download that is stopped or done
    // does not wait for the server's answer to one.
    m_tls.reset();
    SetState(kIdle);
    m_inner->Close();
}

void CTlsStream::SetState(TState state) {
    static const char* const kNames[] = {"Idle", "Connecting", "Handshaking", "Established",
                                         "Failed"};
    TraceState("TlsStream", this, m_state, state, kNames, std::size(kNames));
    m_state = state;
}

TIoResult CTlsStream::Fail(int32_t code) {
    if (code != 0) SetError(code);
    SetState(kFailed);
    return IoFailed;
}

// Reading or writing without a session: a clear failure that keeps any earlier code.
TIoResult CTlsStream::Refuse(int32_t code) {
    if (GetError() == 0) SetError(code);
    return IoFailed;
}

// ---- handshake ----------------------------------------------------------------------------

TIoResult CTlsStream::FirstHandshakeStep() {
    if (!m_tls) m_tls = std::make_unique<TTlsContext>();
    int32_t code = 0;
    std::string reason;
    if (m_tls->Start(m_endpoint.host, m_endpoint.port, m_options, code, reason)) return HandshakeStep();
    m_verifyError = reason;
    SetLastTlsVerifyError(std::move(reason));
    return Fail(code);
}

TIoResult CTlsStream::HandshakeStep() {
    int rc = 0;
    int sslError = SSL_ERROR_WANT_WRITE;
    while (sslError == SSL_ERROR_WANT_WRITE) {  // its output buffer was full: empty it
        m_tls->CollectOutgoing();
        ERR_clear_error();
        rc = SSL_do_handshake(m_tls->ssl);
        if (rc == 1) return Established();
        sslError = SSL_get_error(m_tls->ssl, rc);
    }
    if (sslError != SSL_ERROR_WANT_READ) return HandshakeFailed(sslError);
    // More input is needed; what OpenSSL has to say so far goes out first.
    return SendPending() == IoFailed ? Fail(0) : IoPending;
}

TIoResult CTlsStream::HandshakeFailed(int sslError) {
    ERR_clear_error();
    if (sslError == SSL_ERROR_WANT_X509_LOOKUP || m_tls->certificateRequested)
        return Fail(kErrTlsClientCertificate);
    std::string text;
    if (m_tls->VerificationFailure(text)) {
        m_verifyError = text;
        SetLastTlsVerifyError(std::move(text));
        return Fail(kErrTlsCertificate);
    }
    return Fail(kErrTlsHandshake);
}

// Application data that came with the last handshake message stays in the read BIO; the
// first Read decrypts it without waiting for the network.
TIoResult CTlsStream::Established() {
    SetState(kEstablished);
    return SendPending() == IoFailed ? Fail(0) : IoDone;
}

void CTlsStream::ReportStep(TIoResult result) {
    if (result == IoDone)
        Connected.Raise(this);
    else if (result == IoFailed)
        Failed.Raise(GetError(), this);
}

// Feeds the handshake chunk by chunk until it completes, fails or the inner stream has
// nothing more for now.
void CTlsStream::ContinueHandshake() {
    for (;;) {
        size_t got = 0;
        const TIoResult raw = ReadRaw(kRawChunk, got);
        if (raw == IoPending) return;
        if (raw == IoFailed) {
            Fail(0);
            Failed.Raise(GetError(), this);
            return;
        }
        if (got == 0) {
            Fail(kErrPeerClosed);
            Failed.Raise(GetError(), this);
            return;
        }
        const TIoResult step = HandshakeStep();
        if (step != IoPending) {
            ReportStep(step);
            return;
        }
    }
}

// ---- moving ciphertext --------------------------------------------------------------------

// Reads up to limit bytes of ciphertext straight into the session's input buffer. IoDone
// with 0 bytes: the peer closed before anything arrived.
TIoResult CTlsStream::ReadRaw(size_t limit, size_t& total) {
    total = 0;
    TIoResult result = IoDone;
    while (total < limit) {
        uint8_t* space = nullptr;
        const size_t room = std::min(m_tls->IncomingSpace(space), limit - total);
        // OpenSSL asks for more only once it has taken everything, so a full buffer means
        // a record it cannot take: nothing sensible to wait for.
        if (room == 0 && total == 0) return Fail(kErrTlsRead);
        if (room == 0) break;
        size_t count = 0;
        result = m_inner->Read(space, room, count);
        if (result != IoDone || count == 0) break;
        m_tls->CommitIncoming(count);
        total += count;
    }
    if (total > 0) return IoDone;
    if (result == IoFailed) SetError(kErrTlsRead);
    return result;
}

// Writes pending ciphertext to the inner stream. IoPending with nothing to send, or when the
// inner stream takes no more for now (the rest goes on its Writable).
TIoResult CTlsStream::SendPending() {
    m_tls->CollectOutgoing();
    TIoResult result = IoPending;
    while (m_tls->HasOutgoing()) {
        size_t written = 0;
        result = m_inner->Write(m_tls->OutgoingData(), m_tls->OutgoingSize(), written);
        if (result == IoFailed) SetError(kErrTlsWrite);
        if (result != IoDone) break;
        if (written == 0) return IoPending;  // nothing taken: wait for Writable
        m_tls->DropOutgoing(written);
    }
    return result;
}

// ---- plaintext ----------------------------------------------------------------------------

TIoResult CTlsStream::Read(void* buffer, size_t size, size_t& read) {
    read = 0;
    if (m_state == kConnecting || m_state == kHandshaking) return IoPending;
    if (m_state != kEstablished) return Refuse(kErrTlsRead);
    if (size == 0) return IoDone;
    const int want = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_read(m_tls->ssl, buffer, want);
        if (rc > 0) {
            read = static_cast<size_t>(rc);
            // A key update or similar may want an answer; it goes out with the next write
            // or Writable otherwise.
            if (m_tls->HasNewOutput() && SendPending() == IoFailed) return Fail(0);
            return IoDone;
        }
        const int sslError = SSL_get_error(m_tls->ssl, rc);
        if (sslError == SSL_ERROR_ZERO_RETURN) return IoDone;  // closing record from the peer
        if (sslError == SSL_ERROR_WANT_WRITE) {
            m_tls->CollectOutgoing();
            continue;
        }
        // A record that does not decrypt: keep the code of an earlier failure, else report
        // a failed receive so the owner never sees a failure without a code.
        if (sslError != SSL_ERROR_WANT_READ) return Fail(GetError() != 0 ? 0 : kErrTlsRead);
        size_t got = 0;
        const TIoResult raw = ReadRaw(kRawChunk, got);
        if (raw != IoDone) return raw == IoFailed ? Fail(0) : IoPending;
        // The peer closed without a closing record: whoever reads up to the end cannot tell
        // this from a cut made by someone on the way, so it is not an end.
        if (got == 0) return Fail(kErrPeerClosed);
    }
}

TIoResult CTlsStream::Write(const void* data, size_t length, size_t& written) {
    written = 0;
    if (m_state != kEstablished) return Refuse(kErrTlsEncrypt);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t done = 0; done < length;) {
        const int chunk = static_cast<int>(std::min(kMaxRecord, length - done));
        ERR_clear_error();
        const int rc = SSL_write(m_tls->ssl, bytes + done, chunk);
        // Each record is collected at once, so the pair's buffer never stays full.
        m_tls->CollectOutgoing();
        if (rc == chunk)
            done += static_cast<size_t>(chunk);
        else if (SSL_get_error(m_tls->ssl, rc) != SSL_ERROR_WANT_WRITE)
            return Fail(kErrTlsEncrypt);
    }
    written = length;
    if (SendPending() == IoFailed) return Fail(0);
    return length > 0 ? IoDone : IoPending;
}

// ---- signals of the inner stream ----------------------------------------------------------

void CTlsStream::OnInnerConnected(CStream*) {
    if (m_state != kConnecting) return;
    SetState(kHandshaking);
    ReportStep(FirstHandshakeStep());
}

void CTlsStream::OnInnerReadable(CStream*) {
    if (m_state == kEstablished)
        Readable.Raise(this);
    else if (m_state == kHandshaking)
        ContinueHandshake();
}

void CTlsStream::OnInnerWritable(CStream*) {
    if (m_state != kHandshaking && m_state != kEstablished) return;
    if (!m_tls || !m_tls->IsStarted()) return;
    if (SendPending() == IoFailed) {
        Fail(0);
        Failed.Raise(GetError(), this);
        return;
    }
    if (m_tls->HasOutgoing()) return;
    if (m_state == kEstablished) Writable.Raise(this);
}

void CTlsStream::OnInnerFailed(int code, CStream*) {
    SetError(code);
    SetState(kFailed);
    Failed.Raise(code, this);
}

std::unique_ptr<CStream> MakeTlsStream(std::unique_ptr<CStream> inner, const TSockAddress& target,
                                       const TTlsOptions& options, CEventLoop& /*loop*/) {
    if (!inner) return nullptr;
    return std::make_unique<CTlsStream>(std::move(inner), target, options);
}

}  // namespace orv
