#pragma once
// CTlsTestServer: a TLS server on 127.0.0.1 for one connection, built on OpenSSL over memory
// BIOs so a test decides exactly which bytes go out in which send: the handshake can be cut
// into small pieces, broken off, or its last message sent in one segment with the first
// application data. It runs on its own thread with a blocking socket and stops in its
// destructor (a stalled connection included).
//
//   TTlsServerScript script; script.cert = certs.Valid; script.greeting = "hello";
//   CTlsTestServer server(script);        // listening on server.Port()
//   ... client connects, reads ...
//   server.WaitFinished(); server.Log().received
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/types.h>

#include "support/TlsTestCertificates.h"

namespace orv::test {

struct TTlsServerScript {
    enum TFault {
        NoFault,
        CloseAfterHello,  // read the ClientHello, then close without answering
        CloseMidFlight,   // send the first 100 bytes of the answer, then close
        Stall,            // read the ClientHello, then only count what else arrives
    };

    TTestCertificate cert;
    int maxVersion = 0;              // e.g. TLS1_2_VERSION; 0: the library's default
    bool requestClientCert = false;  // ask the client for a certificate (not required)
    TFault fault = NoFault;
    size_t splitBytes = 0;           // send handshake bytes in pieces of this size (0: whole)

    // Sent right after the handshake, in the same send as the last handshake message.
    std::string greeting;
    // Plaintext to read from the client before answering (0: none).
    size_t expectBytes = 0;
    // Sent after the expected bytes: bulkBytes of a counting pattern (byte i = i % 251).
    size_t bulkBytes = 0;
    bool closeNotify = false;  // end with a closing record (else just close the socket)

    // Plaintext from the client is read until it ends with this text (e.g. "\r\n\r\n" for
    // an HTTP request), in addition to expectBytes; answer is sent after it, before the bulk.
    std::string expectEnd;
    std::string answer;
};

struct TTlsServerLog {
    bool handshakeDone = false;
    std::string handshakeError;
    std::string sni;                     // server name the client sent, empty if none
    std::string received;                // plaintext from the client
    std::vector<size_t> appRecordSizes;  // sizes of application-data records after the
                                         // handshake, as on the wire (TLS 1.2 only)
    size_t bytesAfterHello = 0;          // Stall: ciphertext received after the first read
    bool finished = false;
};

class CTlsTestServer {
public:
    explicit CTlsTestServer(TTlsServerScript script);
    ~CTlsTestServer();
    CTlsTestServer(const CTlsTestServer&) = delete;
    CTlsTestServer& operator=(const CTlsTestServer&) = delete;

    uint16_t Port() const { return m_port; }
    TTlsServerLog Log();
    // Waits (up to 10 s) until the connection has been served; returns whether it was.
    bool WaitFinished();
    // Whether the first bytes of a connection have arrived.
    bool HelloSeen() const { return m_helloSeen.load(); }

    // The pattern of bulkBytes, for comparing.
    static std::string Pattern(size_t length);

private:
    void Run();
    void Serve(int fd);
    bool Handshake(int fd, SSL* ssl);
    void ServeData(int fd, SSL* ssl, std::vector<uint8_t>& pendingRaw);
    void Stall(int fd);
    bool SendAll(int fd, const std::string& bytes, size_t pieces);
    long Receive(int fd, void* buffer, size_t size);
    void NoteRecords(std::vector<uint8_t>& raw, const uint8_t* data, size_t length);
    void Finish();

    TTlsServerScript m_script;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_helloSeen{false};
    std::thread m_thread;
    std::mutex m_mutex;  // guards m_log
    std::condition_variable m_done;
    TTlsServerLog m_log;
};

}  // namespace orv::test
