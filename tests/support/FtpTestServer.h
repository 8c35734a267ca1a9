#pragma once
// CFtpTestServer: a scripted FTP server on 127.0.0.1 for fault injection. One thread accepts,
// one thread serves each control connection with blocking sockets; PASV opens a passive data
// listener on 127.0.0.1. The destructor stops everything (blocked reads and accepts too).
//
// Built-in answers: greeting 220, USER 331, PASS 230, CWD 250, TYPE 200, SIZE 213 with the
// file's size, PASV 227 naming the data listener, EPSV 229 with its port, REST 350 (the
// offset is kept), RETR 150, then the file from the REST offset on the data connection, which
// is closed, then 226 (426 when the client closed it early); ABOR 225 (this server reads no
// command while it sends, so the transfer has ended by then); PWD 257 "/"; QUIT 221 and close;
// anything else 502. A script replaces any of them by exact bytes.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

struct TFtpScript {
    std::string greeting = "220 Orvanth test server\r\n";
    // Exact reply bytes by verb ("SIZE", "RETR", ...), sent instead of the built-in answer.
    // A RETR reply starting with "1" is still followed by the transfer and "226".
    std::map<std::string, std::string> replies;
    std::string closeOnVerb;  // close the control connection instead of answering this verb
    std::string file;         // what RETR sends, from the REST offset on
    std::string pasvAddress = "127,0,0,1";  // the address numbers the 227 reply names
    bool pasvNothingListens = false;        // the 227 reply names a port just closed
    // Exact bytes sent on the control connection after a transfer, instead of 226 / 426.
    std::string transferEnd;
    // Exact bytes (none at all when empty) after a transfer the client cut short, instead of
    // transferEnd or 426: how servers differ in ending a transfer that ABOR follows.
    std::optional<std::string> transferCut;
    // Exact bytes (none at all when empty) after the server's first transfer, however it
    // ended, instead of all of the above: whether a client that stopped reading cut the
    // transfer short depends on the socket buffers, which may take the whole file.
    std::optional<std::string> firstTransferEnd;
    // Exact bytes (none when empty) the server answers the first command of a session after
    // a transfer with, then closes the session: one that timed out while its client kept it.
    std::optional<std::string> timeoutAfterTransfer;
    // Sessions served at once; a further one is greeted with limitGreeting and closed (0: no
    // limit).
    int maxSessions = 0;
    std::string limitGreeting = "421 Too many connections (2) from this IP\r\n";
    // How long a session the client closed still counts for maxSessions: servers that end a
    // session's process only after a while.
    int closeLagMs = 0;
    // Exact reply bytes for REST in a session that has sent a transfer already (none: as any
    // other REST).
    std::string restAfterTransfer;
};

class CFtpTestServer {
public:
    explicit CFtpTestServer(TFtpScript script = {});
    ~CFtpTestServer();
    CFtpTestServer(const CFtpTestServer&) = delete;
    CFtpTestServer& operator=(const CFtpTestServer&) = delete;

    uint16_t Port() const { return m_port; }
    // Command lines as received (without the line end), from all connections in order.
    std::vector<std::string> Commands();
    // Local addresses ("127.0.0.1:port") on which data connections were accepted.
    std::vector<std::string> DataConnections();
    // Sessions refused for maxSessions, and the most served at once.
    int Refused();
    int PeakSessions();

private:
    struct TSession {
        std::thread thread;
        int fd = -1;
        int dataListen = -1;
        int64_t restOffset = 0;
        bool transferred = false;
        bool answeredSince = false;  // a command was answered since the last transfer
    };

    void AcceptLoop();
    void Serve(TSession& session);
    bool Answer(TSession& session, const std::string& verb, const std::string& line);
    void OpenPassive(TSession& session, bool extended);
    void Transfer(TSession& session);
    bool Stopping() const { return m_stopping.load(); }

    TFtpScript m_script;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_mutex;  // guards the lists below
    std::list<TSession> m_sessions;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_dataConnections;
    int m_refused = 0;
    int m_transfers = 0;
    int m_peakSessions = 0;
};

}  // namespace orv::test
