#include "support/ProxyTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace orv::test {

namespace {

// The poll slice in milliseconds. It bounds how long the destructor waits for the thread to notice
// m_stopping.
constexpr int kPollMs = 20;

int ListenOnLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zero-filled address lets the kernel pick a free port, which getsockname then
    // reads back. If any step fails, the socket is closed and -1 is returned with port untouched.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// Returns 0 when no listening socket could be made.
uint16_t ClosedPort() {
    uint16_t port = 0;
    const int fd = ListenOnLoopback(port);
    if (fd >= 0) ::close(fd);
    return port;
}

CScriptedProxy::CScriptedProxy(std::vector<TProxyStep> script) : m_script(std::move(script)) {
    m_listen = ListenOnLoopback(m_port);
    if (m_listen >= 0) m_thread = std::thread([this] { Run(); });
}

CScriptedProxy::~CScriptedProxy() {
    // Set before the join, so the thread's poll loops return false within one slice.
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
}

bool CScriptedProxy::WaitDone(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!m_done.load()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string CScriptedProxy::Transcript() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_transcript;
}

bool CScriptedProxy::WaitReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    while (!m_stopping.load()) {
        const int rc = ::poll(&entry, 1, kPollMs);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
    return false;
}

void CScriptedProxy::Run() {
    if (!WaitReadable(m_listen)) return;
    // Only one connection is ever accepted. Later clients complete into the backlog and are never
    // served.
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ++m_connections;
    RunScript(fd);
    ::close(fd);
    // Set even when a step failed, so WaitDone also returns after the client left early. It is not
    // set if the thread stopped before a client came.
    m_done = true;
}

void CScriptedProxy::RunScript(int fd) {
    for (const TProxyStep& step : m_script) {
        bool ok = true;
        switch (step.kind) {
            case TProxyStep::KindReceive: ok = ReceiveBytes(fd, step.count); break;
            case TProxyStep::KindSend: ok = SendBytes(fd, step.bytes, false); break;
            case TProxyStep::KindDrip: ok = SendBytes(fd, step.bytes, true); break;
            case TProxyStep::KindClose: return;
            case TProxyStep::KindReset: {
                // Linger on with a zero timeout makes the close in Run send a reset instead of a
                // normal shutdown.
                const linger hard{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                return;
            }
        }
        if (!ok) return;
    }
}

bool CScriptedProxy::ReceiveBytes(int fd, size_t count) {
    char buffer[4096];
    while (count > 0) {
        if (!WaitReadable(fd)) return false;
        const ssize_t got = ::recv(fd, buffer, std::min(count, sizeof buffer), 0);
        if (got <= 0) {
            // A 0 or an error from recv means the client closed or reset before the count was
            // reached.
            m_closedEarly = true;
            return false;
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        m_transcript.append(buffer, static_cast<size_t>(got));
        count -= static_cast<size_t>(got);
    }
    return true;
}

bool CScriptedProxy::SendBytes(int fd, const std::string& bytes, bool drip) {
    size_t sent = 0;
    while (sent < bytes.size() && !m_stopping.load()) {
        const size_t piece = drip ? 1 : bytes.size() - sent;
        // MSG_NOSIGNAL turns a send to a departed client into an error instead of SIGPIPE.
        const ssize_t rc = ::send(fd, bytes.data() + sent, piece, MSG_NOSIGNAL);
        if (rc <= 0) return false;
        sent += static_cast<size_t>(rc);
        if (drip) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Also false when m_stopping cut the loop short.
    return sent == bytes.size();
}

}  // namespace orv::test
