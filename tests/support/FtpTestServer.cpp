/*
 * A scripted FTP server on loopback, with blocking sockets and one thread per control connection.
 * The constructor listens on a kernel-chosen port and starts AcceptLoop. AcceptLoop admits
 * sessions up to maxSessions and starts Serve for each one. Serve reads command lines, logs them,
 * and passes each to Answer. Answer sends a scripted or built-in reply, calling OpenPassive for
 * PASV/EPSV and Transfer for RETR. m_mutex guards the session list, the logs and the counters
 * shared across these threads.
 */
#include "support/FtpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>

namespace orv::test {

namespace {

// The zeroed port makes the kernel pick one; getsockname reads it back into port. On any failure
// this returns -1 and leaves port unchanged.
int ListenOnLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Waits for a connection in slices, so a stopping server is noticed; -1 on stop or timeout.
int AcceptWithin(int listenFd, const std::atomic<bool>& stopping, int milliseconds) {
    // The wait is done in 50 ms polls, so a stop is noticed within about 50 ms; 1000 ms means at
    // most 20 polls.
    for (int waited = 0; waited < milliseconds && !stopping.load(); waited += 50) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE, which would
        // end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c = 0;
    // Reading one byte at a time consumes nothing past the line end. Every '\r' is dropped. End of
    // stream or an error returns false, and a partial line is then discarded.
    while (::recv(fd, &c, 1, 0) == 1) {
        if (c == '\n') return true;
        if (c != '\r') line += c;
    }
    return false;
}

std::string LocalAddress(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

CFtpTestServer::CFtpTestServer(TFtpScript script) : m_script(std::move(script)) {
    m_listen = ListenOnLoopback(m_port);
    // Without a listener no acceptor starts, and Port() stays 0.
    if (m_listen >= 0) m_acceptor = std::thread([this] { AcceptLoop(); });
}

CFtpTestServer::~CFtpTestServer() {
    m_stopping = true;
    // The acceptor is joined first, so no session is added while the list is walked below.
    if (m_acceptor.joinable()) m_acceptor.join();
    if (m_listen >= 0) ::close(m_listen);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (TSession& session : m_sessions)
            if (session.fd >= 0) ::shutdown(session.fd, SHUT_RDWR);
    }
    // The joins happen outside the lock, because each Serve takes m_mutex before it ends.
    for (TSession& session : m_sessions)
        if (session.thread.joinable()) session.thread.join();
}

std::vector<std::string> CFtpTestServer::Commands() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_commands;
}

std::vector<std::string> CFtpTestServer::DataConnections() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_dataConnections;
}

int CFtpTestServer::Refused() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_refused;
}

int CFtpTestServer::PeakSessions() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_peakSessions;
}

void CFtpTestServer::AcceptLoop() {
    while (!Stopping()) {
        const int fd = AcceptWithin(m_listen, m_stopping, 1000);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> hold(m_mutex);
        int serving = 0;
        // A session counts while its fd is open, including during closeLagMs, because Serve sets
        // fd to -1 only after that sleep.
        for (const TSession& s : m_sessions) serving += s.fd >= 0;
        if (m_script.maxSessions > 0 && serving >= m_script.maxSessions) {
            SendAll(fd, m_script.limitGreeting);
            ::close(fd);
            ++m_refused;
            continue;
        }
        m_peakSessions = std::max(m_peakSessions, serving + 1);
        // std::list keeps the reference handed to the thread valid as more sessions are added;
        // sessions are removed only with the server.
        TSession& session = m_sessions.emplace_back();
        session.fd = fd;
        session.thread = std::thread([this, &session] { Serve(session); });
    }
}

void CFtpTestServer::Serve(TSession& session) {
    std::string line;
    bool open = SendAll(session.fd, m_script.greeting);
    while (open && !Stopping() && ReadLine(session.fd, line)) {
        // The verb is the text before the first space, upper-cased: "retr a.bin" matches a "RETR"
        // script entry and closeOnVerb.
        std::string verb = line.substr(0, line.find(' '));
        std::transform(verb.begin(), verb.end(), verb.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_commands.push_back(line);
        }
        // A closeOnVerb command is still logged but gets no answer.
        open = verb != m_script.closeOnVerb && Answer(session, verb, line);
    }
    if (session.dataListen >= 0) ::close(session.dataListen);
    if (m_script.closeLagMs > 0 && !Stopping())
        std::this_thread::sleep_for(std::chrono::milliseconds(m_script.closeLagMs));
    std::lock_guard<std::mutex> hold(m_mutex);
    ::close(session.fd);
    session.fd = -1;
}

// False when the control connection is to be closed.
bool CFtpTestServer::Answer(TSession& session, const std::string& verb,
                            const std::string& line) {
    // timeoutAfterTransfer applies only to the first command after each transfer, since Transfer
    // clears answeredSince.
    if (session.transferred && !session.answeredSince && m_script.timeoutAfterTransfer) {
        SendAll(session.fd, *m_script.timeoutAfterTransfer);
        return false;
    }
    session.answeredSince = true;
    const auto scripted = m_script.replies.find(verb);
    if (scripted != m_script.replies.end()) {
        if (!SendAll(session.fd, scripted->second)) return false;
        // Only a preliminary scripted RETR reply (starting with "1") is followed by a transfer;
        // any other reply ends the command without data.
        if (verb == "RETR" && scripted->second.rfind("1", 0) == 0) Transfer(session);
        return true;
    }
    if (verb == "USER") return SendAll(session.fd, "331 Password please\r\n");
    if (verb == "PASS") return SendAll(session.fd, "230 Logged in\r\n");
    if (verb == "CWD") return SendAll(session.fd, "250 Okay\r\n");
    if (verb == "TYPE") return SendAll(session.fd, "200 Binary it is\r\n");
    if (verb == "SIZE")
        return SendAll(session.fd, "213 " + std::to_string(m_script.file.size()) + "\r\n");
    if (verb == "PASV" || verb == "EPSV") {
        OpenPassive(session, verb == "EPSV");
        return true;
    }
    // This check runs before the built-in REST, so after a transfer the scripted bytes are sent
    // and the offset is not recorded.
    if (verb == "REST" && session.transferred && !m_script.restAfterTransfer.empty())
        return SendAll(session.fd, m_script.restAfterTransfer);
    if (verb == "ABOR") return SendAll(session.fd, "225 No transfer to abort\r\n");
    if (verb == "PWD") return SendAll(session.fd, "257 \"/\" is the current directory\r\n");
    if (verb == "REST") {
        // The command word and its space are skipped; strtoll stops at the first non-digit. "REST
        // 1000" keeps 1000, and text that is not a number gives 0.
        session.restOffset = std::strtoll(line.c_str() + std::min<size_t>(5, line.size()),
                                          nullptr, 10);
        return SendAll(session.fd, "350 Restarting\r\n");
    }
    if (verb == "RETR") {
        if (!SendAll(session.fd, "150 Opening data connection\r\n")) return false;
        Transfer(session);
        return true;
    }
    if (verb == "QUIT") {
        SendAll(session.fd, "221 Bye\r\n");
        return false;
    }
    return SendAll(session.fd, "502 Not implemented\r\n");
}

void CFtpTestServer::OpenPassive(TSession& session, bool extended) {
    if (session.dataListen >= 0) ::close(session.dataListen);
    uint16_t port = 0;
    session.dataListen = ListenOnLoopback(port);
    // The port named in the reply was bound moments ago but nothing accepts on it. dataListen of
    // -1 then makes Transfer answer 425.
    if (m_script.pasvNothingListens) {
        ::close(session.dataListen);
        session.dataListen = -1;
    }
    if (extended) {
        SendAll(session.fd,
                "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
        return;
    }
    // The port is split into its high and low bytes: 40123 gives 156,187, since 156 × 256 + 187 =
    // 40123.
    SendAll(session.fd, "227 Entering Passive Mode (" + m_script.pasvAddress + "," +
                            std::to_string(port / 256) + "," + std::to_string(port % 256) +
                            ")\r\n");
}

void CFtpTestServer::Transfer(TSession& session) {
    // The server waits up to 10 s for the client to connect to the passive port.
    const int data =
        session.dataListen >= 0 ? AcceptWithin(session.dataListen, m_stopping, 10000) : -1;
    if (data < 0) {
        SendAll(session.fd, "425 No data connection\r\n");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_dataConnections.push_back(LocalAddress(data));
    }
    const size_t offset =
        std::min(static_cast<size_t>(session.restOffset), m_script.file.size());
    // sent is false when the client closed the data connection before the whole file went out.
    const bool sent = SendAll(data, m_script.file.substr(offset));
    ::close(data);
    session.transferred = true;
    session.answeredSince = false;
    session.restOffset = 0;  // a transfer uses up its restart marker
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // m_transfers is counted across all sessions, so only the server's first transfer counts
        // as first.
        first = m_transfers++ == 0;
    }
    // The precedence is firstTransferEnd, then transferCut for a cut transfer, then transferEnd,
    // then the built-in 226 or 426.
    if (first && m_script.firstTransferEnd)
        SendAll(session.fd, *m_script.firstTransferEnd);
    else if (!sent && m_script.transferCut)
        SendAll(session.fd, *m_script.transferCut);
    else if (!m_script.transferEnd.empty())
        SendAll(session.fd, m_script.transferEnd);
    else
        SendAll(session.fd, sent ? "226 Transfer complete\r\n" : "426 Transfer aborted\r\n");
}

}  // namespace orv::test
