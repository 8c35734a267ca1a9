#include "io/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orv {

namespace {
bool ToSockAddress(const sockaddr_storage& in, TSockAddress& out) {
    if (in.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(in);
        out = TSockAddress::FromIpv4(v4.sin_addr.s_addr, ntohs(v4.sin_port));
        return true;
    }
    if (in.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(in);
        out = TSockAddress::FromIpv6(v6.sin6_addr, ntohs(v6.sin6_port));
        return true;
    }
    return false;
}

// A fixed 4 MiB receive buffer (the system doubles it for its own bookkeeping) lets a fast
// server send more per window update: on loopback a 1 GiB download takes about a quarter less
// CPU than with the automatic sizing, which starts small and adjusts on every receive. Fixing
// the size also switches that automatic sizing off, so it is only done where the system allows
// the whole size; a smaller cap would limit the window on long, fast links.
constexpr int kReceiveBuffer = 4 << 20;

bool SystemAllowsReceiveBuffer() {
    static const bool allowed = [] {
        const int fd = open("/proc/sys/net/core/rmem_max", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char text[32] = {};
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        return got > 0 && std::strtoll(text, nullptr, 10) >= kReceiveBuffer;
    }();
    return allowed;
}
}  // namespace

CSocket::CSocket() { Open(AF_INET); }

void CSocket::Open(int family) {
    Close();
    m_family = family;
    m_handle = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    TakeErrno(m_handle < 0);
    ApplyOptions();
    // Before the connect: the window scale is agreed in the handshake.
    if (m_handle >= 0 && SystemAllowsReceiveBuffer())
        setsockopt(m_handle, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
}

CSocket::CSocket(int handle) { Attach(handle); }

CSocket::~CSocket() { Close(); }

void CSocket::TakeErrno(bool failed) { SetError(failed ? errno : 0); }

void CSocket::ApplyOptions() {
    if (m_handle < 0) return;
    const int one = 1;
    setsockopt(m_handle, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    // A request goes out in one write, but over TLS it follows the handshake's last message
    // in a second one: held back until the first is acknowledged, it would wait for the
    // server's delayed acknowledgement (40 ms on Linux) on every connection.
    setsockopt(m_handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int flags = fcntl(m_handle, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(m_handle, F_SETFL, flags | O_NONBLOCK);
}

int CSocket::Connect(const TSockAddress& address) {
    const bool ipv6 = address.IsIpv6();
    if (m_family != (ipv6 ? AF_INET6 : AF_INET)) Open(ipv6 ? AF_INET6 : AF_INET);
    if (m_handle < 0) return -1;  // keeps the reason the socket could not be made
    const int rc =
        ipv6 ? connect(m_handle, reinterpret_cast<const sockaddr*>(&address.address6),
                       sizeof address.address6)
             : connect(m_handle, reinterpret_cast<const sockaddr*>(&address.address),
                       sizeof address.address);
    TakeErrno(rc != 0);
    return rc;
}

ssize_t CSocket::Send(const void* data, size_t length) {
    const ssize_t rc = send(m_handle, data, length, MSG_NOSIGNAL);
    TakeErrno(rc < 0);
    return rc;
}

ssize_t CSocket::Receive(void* buffer, size_t size) {
    const ssize_t rc = recv(m_handle, buffer, size, 0);
    TakeErrno(rc < 0);
    return rc;
}

void CSocket::Close() {
    if (m_handle < 0) return;
    close(m_handle);
    m_handle = -1;
}

void CSocket::Attach(int handle) {
    Close();
    m_handle = handle;
    int family = 0;
    socklen_t length = sizeof family;
    if (handle >= 0 && getsockopt(handle, SOL_SOCKET, SO_DOMAIN, &family, &length) == 0)
        m_family = family;
    ApplyOptions();
}

void CSocket::TakeOver(CSocket& other) {
    Close();
    m_handle = other.m_handle;
    m_family = other.m_family;
    SetError(other.GetError());
    other.m_handle = -1;
    other.m_family = 0;
}

bool CSocket::Bind(const TSockAddress& address) {
    const int rc = bind(m_handle, reinterpret_cast<const sockaddr*>(&address.address),
                        sizeof address.address);
    TakeErrno(rc != 0);
    return rc == 0;
}

bool CSocket::Listen(int backlog) {
    const int rc = listen(m_handle, backlog);
    TakeErrno(rc != 0);
    return rc == 0;
}

int CSocket::Accept(TSockAddress& peer) {
    sockaddr_storage in{};
    socklen_t len = sizeof in;
    const int rc = accept4(m_handle, reinterpret_cast<sockaddr*>(&in), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    TakeErrno(rc < 0);
    if (rc >= 0) ToSockAddress(in, peer);
    return rc;
}

bool CSocket::GetPeerName(TSockAddress& out) {
    sockaddr_storage in{};
    socklen_t len = sizeof in;
    const int rc = getpeername(m_handle, reinterpret_cast<sockaddr*>(&in), &len);
    TakeErrno(rc != 0);
    return rc == 0 && ToSockAddress(in, out);
}

bool CSocket::GetSockName(TSockAddress& out) {
    sockaddr_storage in{};
    socklen_t len = sizeof in;
    const int rc = getsockname(m_handle, reinterpret_cast<sockaddr*>(&in), &len);
    TakeErrno(rc != 0);
    return rc == 0 && ToSockAddress(in, out);
}

bool CSocket::WouldBlock() const {
    const int e = GetError();
    return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS;
}

}  // namespace orv
