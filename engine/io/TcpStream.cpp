#include "io/TcpStream.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

#include "io/Resolver.h"

namespace orv {

namespace {
constexpr int MSG_CONNECT_FAILED = 1025;
}

// The socket joins the loop only when its connect is issued: epoll reports a socket that is
// not yet connecting as writable and hung up, which would read as a completed connect while a
// host name is still being resolved.
CTcpStream::CTcpStream(CEventLoop& loop) : m_loop(loop), m_ref(loop.NewTargetRef(this)) {}

CTcpStream::~CTcpStream() {
    Close();
    m_loop.ReleaseTargetRef(m_ref);
}

int CTcpStream::Connect(const TSockAddress& endpoint) {
    if (m_socket.GetHandle() < 0) {
        FailLater(m_socket.GetError() != 0 ? m_socket.GetError() : EBADF);
    } else if (!endpoint.IsResolved() && !endpoint.IsIpv6()) {
        m_port = endpoint.port;
        m_resolve = std::make_unique<CResolveHandle>(m_loop);
        m_resolve->Resolved.Subscribe(this, &CTcpStream::OnResolved);
        m_resolve->Resolve(endpoint.host);
    } else {
        StartConnect(endpoint);
    }
    m_socket.SetError(EINPROGRESS);
    return -1;
}

void CTcpStream::StartConnect(const TSockAddress& address) {
    // An IPv6 address gets a socket of its own family here, before the loop knows the handle.
    const int rc = m_socket.Connect(address);
    if (!m_registered && m_socket.GetHandle() >= 0) {
        m_loop.RegisterSocket(m_socket.GetHandle(), this);
        m_registered = true;
    }
    if (rc == 0 || m_socket.WouldBlock()) return;
    FailLater(m_socket.GetError());
}

// The owner hears of an immediate failure on the next pass, never from inside its own call.
void CTcpStream::FailLater(int code) {
    m_loop.PostMessageTo(m_ref, MSG_CONNECT_FAILED, static_cast<uintptr_t>(code), 0);
    m_loop.Wake();
}

int CTcpStream::HandleMessage(int code, uintptr_t first, uintptr_t, bool* handled) {
    if (code != MSG_CONNECT_FAILED) return 0;
    *handled = true;
    OnError(static_cast<int>(first));
    return 0;
}

void CTcpStream::OnResolved(int code, const TAddressList& addresses, CResolveHandle*) {
    if (code == 0 && addresses.empty()) code = kNoAddress;
    if (code != 0) {
        OnError(code);
        return;
    }
    StartConnect(TSockAddress::FromIpv4(addresses.front().address, m_port));
}

ssize_t CTcpStream::Send(const void* data, size_t length) {
    const ssize_t rc = m_socket.Send(data, length);
    if (rc < 0 && m_socket.WouldBlock() && m_registered)
        m_loop.ReenableWrite(m_socket.GetHandle());
    return rc;
}

ssize_t CTcpStream::Receive(void* buffer, size_t size) {
    const ssize_t rc = m_socket.Receive(buffer, size);
    if (m_registered) m_loop.ReenableRead(m_socket.GetHandle());
    return rc;
}

void CTcpStream::Close() {
    // A close may come from inside the lookup's own report (a failed lookup fails the chain,
    // and its owner closes it): the handle ends after that report returns.
    if (m_resolve) {
        m_resolve->Resolved.UnsubscribeAll(this);
        m_loop.DeleteLater(std::move(m_resolve));
    }
    if (m_registered) {
        m_loop.UnregisterSocket(m_socket.GetHandle());
        m_registered = false;
    }
    m_socket.Close();
}

void CTcpStream::Attach(int handle) {
    Close();
    m_socket.Attach(handle);
    if (handle >= 0) {
        m_loop.RegisterSocket(handle, this);
        m_registered = true;
    }
}

void CTcpStream::OnConnect() { Connected.Raise(this); }
void CTcpStream::OnReadable() { Readable.Raise(this); }
void CTcpStream::OnWritable() { Writable.Raise(this); }

void CTcpStream::OnError(int code) {
    m_socket.SetError(code);
    SetError(code);
    Failed.Raise(code, this);
}

CSocketStream::CSocketStream(const TSockAddress& endpoint, std::unique_ptr<CTcpStream> inner)
    : CNetStream(endpoint), m_inner(std::move(inner)) {
    SubscribeInner(*m_inner, this, &CSocketStream::OnConnected, &CSocketStream::OnReadable,
                   &CSocketStream::OnWritable, &CSocketStream::OnFailed);
}

CSocketStream::~CSocketStream() { UnsubscribeInner(*m_inner, this); }

TIoResult CSocketStream::Open() {
    if (m_inner->Connect(m_endpoint) != -1) return IoDone;
    return m_inner->WouldBlock() ? IoPending : IoFailed;
}

void CSocketStream::Close() { m_inner->Close(); }

TIoResult CSocketStream::Failure() {
    if (m_inner->WouldBlock()) return IoPending;
    SetError(m_inner->GetSocketError());  // so layers above find the code here too
    return IoFailed;
}

TIoResult CSocketStream::Write(const void* data, size_t length, size_t& written) {
    written = 0;
    const ssize_t rc = m_inner->Send(data, length);
    if (rc < 0) return Failure();
    written = static_cast<size_t>(rc);
    return IoDone;
}

TIoResult CSocketStream::Read(void* buffer, size_t size, size_t& read) {
    read = 0;
    const ssize_t rc = m_inner->Receive(buffer, size);
    if (rc < 0) return Failure();
    read = static_cast<size_t>(rc);
    return IoDone;
}

std::unique_ptr<CNetStream> MakeSocketChain(CEventLoop& loop, const TSockAddress& endpoint) {
    return std::make_unique<CSocketStream>(endpoint, std::make_unique<CTcpStream>(loop));
}

// Either family, whatever the socket layer's own helpers read.
bool CSocketStream::GetPeerAddress(TSockAddress& out) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (m_inner->GetHandle() < 0 ||
        ::getpeername(m_inner->GetHandle(), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    char text[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (peer.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
        if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) == nullptr) return false;
        port = ntohs(in.sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
        if (::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text) == nullptr) return false;
        port = ntohs(in6.sin6_port);
    } else {
        return false;
    }
    out = TSockAddress(text, port);
    return true;
}

}  // namespace orv
