/*
 * Runs a one-connection TLS server on a loopback port. The constructor binds the socket and starts
 * a thread whose Run waits for one client. Serve then drives OpenSSL over two memory BIOs, so
 * every ciphertext byte passes through Receive and SendAll, where the script can split, cut off or
 * stall it. Handshake feeds received bytes into the read BIO and flushes the write BIO until the
 * handshake completes; ServeData then reads plaintext until the script's expectations are met and
 * sends the answer, the bulk pattern and an optional close_notify. Results go into m_log under
 * m_mutex, and Finish wakes WaitFinished; m_stopping, set by the destructor, ends every poll loop
 * within about 20 ms.
 */
#include "support/TlsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace orv::test {

namespace {

// Takes everything OpenSSL has queued in the memory BIO. The string is sized from the pending
// count and trimmed if the read returns fewer bytes; a negative result becomes 0.
std::string Drain(BIO* bio) {
    std::string out(BIO_ctrl_pending(bio), '\0');
    if (out.empty()) return out;
    const int got = BIO_read(bio, out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(std::max(0, got)));
    return out;
}

// A length of -1 makes each memory BIO read up to the string's terminating NUL. The context keeps
// its own references to the certificate and key, so the locals are freed at once. If either PEM
// does not parse or is rejected, the context is freed and the constructor's thread gets an
// exception.
SSL_CTX* NewServerContext(const TTlsServerScript& script) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* certBio = BIO_new_mem_buf(script.cert.certPem.data(), -1);
    BIO* keyBio = BIO_new_mem_buf(script.cert.keyPem.data(), -1);
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (!ok) {
        SSL_CTX_free(ctx);
        throw std::runtime_error("TLS test server: bad certificate or key");
    }
    if (script.maxVersion != 0) SSL_CTX_set_max_proto_version(ctx, script.maxVersion);
    if (script.requestClientCert)
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    return ctx;
}

}  // namespace

// The zeroed address has port 0, so the kernel picks a free port, which getsockname reads back
// into m_port.
CTlsTestServer::CTlsTestServer(TTlsServerScript script) : m_script(std::move(script)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 4) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("TLS test server: cannot listen");
    m_port = ntohs(address.sin_port);
    // The thread starts last, so Run sees a listening socket and a set port.
    m_thread = std::thread([this] { Run(); });
}

// Setting m_stopping makes Run's poll loops end within about 20 ms, so join does not hang on a
// stalled client or on one that never connected.
CTlsTestServer::~CTlsTestServer() {
    m_stopping = true;
    m_thread.join();
    ::close(m_listen);
}

TTlsServerLog CTlsTestServer::Log() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_log;
}

bool CTlsTestServer::WaitFinished() {
    std::unique_lock<std::mutex> hold(m_mutex);
    // The predicate is checked under the lock, so a Finish that ran before the wait is not missed.
    return m_done.wait_for(hold, std::chrono::seconds(10), [this] { return m_log.finished; });
}

std::string CTlsTestServer::Pattern(size_t length) {
    std::string out(length, '\0');
    // Byte 251 is 0 again, and byte 300 is 49.
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

void CTlsTestServer::Finish() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_log.finished = true;
    m_done.notify_all();
}

// Polls in 20 ms slices so a server that no client ever reached can still be stopped, and accepts
// a single connection. TCP_NODELAY sends small pieces without waiting for earlier ones to be
// acknowledged. Each return path ends with Finish.
void CTlsTestServer::Run() {
    pollfd wait{m_listen, POLLIN, 0};
    while (!m_stopping && ::poll(&wait, 1, 20) <= 0) {
    }
    if (m_stopping) return Finish();
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Serve(fd);
        ::close(fd);
    }
    Finish();
}

// Blocking receive that gives up when the server stops: >0 bytes, 0 closed, -1 error/stop.
long CTlsTestServer::Receive(int fd, void* buffer, size_t size) {
    // Once data is ready, a single recv returns whatever has arrived, up to size.
    pollfd wait{fd, POLLIN, 0};
    while (!m_stopping) {
        if (::poll(&wait, 1, 20) > 0) return ::recv(fd, buffer, size, 0);
    }
    return -1;
}

// With pieces 0 the whole string goes in one step. Otherwise at most pieces bytes go per call,
// with a 3 ms pause between calls: 250 bytes with pieces 100 go as 100, 100 and 50. Sends do not
// block, so EAGAIN or a poll timeout just retries; the method returns false on stop or on any
// other send error.
bool CTlsTestServer::SendAll(int fd, const std::string& bytes, size_t pieces) {
    const size_t step = pieces == 0 ? bytes.size() : pieces;
    for (size_t done = 0; done < bytes.size();) {
        if (done > 0 && pieces != 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const size_t length = std::min(step, bytes.size() - done);
        pollfd wait{fd, POLLOUT, 0};
        if (m_stopping) return false;
        if (::poll(&wait, 1, 20) <= 0) continue;
        const ssize_t sent = ::send(fd, bytes.data() + done, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN) return false;
        if (sent > 0) done += static_cast<size_t>(sent);
    }
    return true;
}

// Stall never builds a TLS context. SSL_set_bio hands both memory BIOs to ssl, which frees them
// with it, and no ciphertext reaches the socket except through SendAll.
void CTlsTestServer::Serve(int fd) {
    if (m_script.fault == TTlsServerScript::Stall) return Stall(fd);
    SSL_CTX* ctx = NewServerContext(m_script);
    SSL* ssl = SSL_new(ctx);
    SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(ssl);
    std::vector<uint8_t> pendingRaw;
    if (Handshake(fd, ssl)) ServeData(fd, ssl, pendingRaw);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
}

// The first successful read counts as the hello. Later reads only add to bytesAfterHello until the
// client closes, an error occurs or the server stops, and nothing is ever sent.
void CTlsTestServer::Stall(int fd) {
    char buffer[4096];
    if (Receive(fd, buffer, sizeof buffer) <= 0) return;
    m_helloSeen = true;
    for (long n; (n = Receive(fd, buffer, sizeof buffer)) > 0;) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_log.bytesAfterHello += static_cast<size_t>(n);
    }
}

// Each round advances the handshake as far as the buffered input allows, then sends the output. On
// success the greeting is encrypted into the same output, so it leaves in one send with the last
// handshake flight. The error queue is cleared at the start of each round, so a logged error
// belongs to that round.
bool CTlsTestServer::Handshake(int fd, SSL* ssl) {
    char buffer[16384];
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl);
        std::string out = Drain(SSL_get_wbio(ssl));
        if (rc == 1) {
            if (!m_script.greeting.empty()) {
                SSL_write(ssl, m_script.greeting.data(), static_cast<int>(m_script.greeting.size()));
                out += Drain(SSL_get_wbio(ssl));
            }
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_log.handshakeDone = true;
                // The server name is known only once the ClientHello has been processed.
                const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                m_log.sni = name != nullptr ? name : "";
            }
            return SendAll(fd, out, m_script.splitBytes);
        }
        const int error = SSL_get_error(ssl, rc);
        // CloseMidFlight sends the first 100 bytes of the first non-empty flight and then stops.
        if (m_script.fault == TTlsServerScript::CloseMidFlight && !out.empty()) {
            SendAll(fd, out.substr(0, 100), 0);
            return false;
        }
        if (!SendAll(fd, out, m_script.splitBytes) || error != SSL_ERROR_WANT_READ) {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_log.handshakeError = ERR_error_string(ERR_get_error(), nullptr);
            return false;
        }
        // The bytes from one recv go into the read BIO for the next round.
        const long n = Receive(fd, buffer, sizeof buffer);
        if (n <= 0) {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_log.handshakeError = "client went away";
            return false;
        }
        m_helloSeen = true;
        // CloseAfterHello returns before the hello reaches OpenSSL, so nothing is answered.
        if (m_script.fault == TTlsServerScript::CloseAfterHello) return false;
        BIO_write(SSL_get_rbio(ssl), buffer, static_cast<int>(n));
    }
}

// Splits the raw bytes into records and notes the sizes of application-data ones.
void CTlsTestServer::NoteRecords(std::vector<uint8_t>& raw, const uint8_t* data, size_t length) {
    raw.insert(raw.end(), data, data + length);
    size_t at = 0;
    // Each record has a 5-byte header: type, two version bytes and a big-endian length. For
    // example, header bytes 23, 3, 3, 0, 42 make an application-data record with a 42-byte body,
    // and 47 bytes are consumed.
    while (raw.size() - at >= 5) {
        const size_t size = (static_cast<size_t>(raw[at + 3]) << 8) | raw[at + 4];
        if (raw.size() - at < 5 + size) break;
        if (raw[at] == 23) {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_log.appRecordSizes.push_back(size);
        }
        at += 5 + size;
    }
    // Only whole records are removed; a partial tail stays in raw for the next call.
    raw.erase(raw.begin(), raw.begin() + static_cast<long>(at));
}

// Reads until waiting turns false: at least expectBytes of plaintext have come and, if expectEnd
// is set, the received text ends with it. The raw bytes of each read are split into records before
// OpenSSL sees them.
void CTlsTestServer::ServeData(int fd, SSL* ssl, std::vector<uint8_t>& pendingRaw) {
    uint8_t buffer[16384];
    size_t received = 0;
    const auto waiting = [&] {
        if (received < m_script.expectBytes) return true;
        if (m_script.expectEnd.empty()) return false;
        std::lock_guard<std::mutex> hold(m_mutex);
        return !m_log.received.ends_with(m_script.expectEnd);
    };
    const auto readPlain = [&] {
        char plain[16384];
        // Decrypts every complete record in the read BIO and stops when no full record is left.
        for (int got; (got = SSL_read(ssl, plain, sizeof plain)) > 0;) {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_log.received.append(plain, static_cast<size_t>(got));
            received += static_cast<size_t>(got);
        }
    };
    // The request may have come in the same read as the handshake's last message.
    readPlain();
    while (waiting()) {
        const long n = Receive(fd, buffer, sizeof buffer);
        // A closed or failed connection ends the wait, and the answer is still attempted.
        if (n <= 0) break;
        NoteRecords(pendingRaw, buffer, static_cast<size_t>(n));
        BIO_write(SSL_get_rbio(ssl), buffer, static_cast<int>(n));
        readPlain();
    }
    if (!m_script.answer.empty()) {
        SSL_write(ssl, m_script.answer.data(), static_cast<int>(m_script.answer.size()));
        if (!SendAll(fd, Drain(SSL_get_wbio(ssl)), 0)) return;
    }
    // The pattern repeats every 251 bytes: records are cut from one prepared window.
    const std::string window = Pattern(16384 + 251);
    for (size_t done = 0; done < m_script.bulkBytes; done += 16384) {
        const size_t length = std::min<size_t>(16384, m_script.bulkBytes - done);
        // Starting at done % 251 keeps the pattern continuous. The second record starts at 16384 %
        // 251 = 69, so its first byte is 69, matching Pattern at index 16384. The window is 251
        // bytes longer than a record, so every start has 16384 bytes after it.
        SSL_write(ssl, window.data() + done % 251, static_cast<int>(length));
        if (!SendAll(fd, Drain(SSL_get_wbio(ssl)), 0)) return;
    }
    if (m_script.closeNotify) {
        // SSL_shutdown queues a close_notify record in the write BIO; after it is sent, Run closes
        // the socket.
        SSL_shutdown(ssl);
        SendAll(fd, Drain(SSL_get_wbio(ssl)), 0);
    }
}

}  // namespace orv::test
