#include "io/TcpStream.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/Resolver.h"

namespace orv {

namespace {
constexpr int MSG_CONNECT_FAILED = 1025;
}

// One address being tried while others may be tried too. It owns its socket until it
// connects; then the stream takes the socket over, with its place in the loop.
class CTcpStream::CAttempt final : public ISocketHandler {
public:
    explicit CAttempt(CTcpStream& owner) : m_owner(owner) {}
    void OnConnect() override { m_owner.OnAttemptConnected(this); }
    void OnReadable() override {}  // not before the connect, and then the stream's
    void OnWritable() override {}
    void OnError(int code) override { m_owner.OnAttemptFailed(this, code); }
    // Unregisters and closes the socket (when it still has one).
    void Stop(CEventLoop& loop) {
        if (m_registered) loop.UnregisterSocket(m_socket.GetHandle());
        m_registered = false;
        m_socket.Close();
    }

    CSocket m_socket{-1};
    bool m_registered = false;

private:
    CTcpStream& m_owner;
};

// The socket joins the loop only when its connect is issued: epoll reports a socket that is
// not yet connecting as writable and hung up, which would read as a completed connect while a
// host name is still being resolved.
CTcpStream::CTcpStream(CEventLoop& loop, CResolver& resolver)
    : m_loop(loop), m_resolver(resolver), m_ref(loop.NewTargetRef(this)), m_attemptTimer(loop) {
    m_attemptTimer.Fired.Subscribe(this, &CTcpStream::OnAttemptTimer);
}

CTcpStream::~CTcpStream() {
    Close();
    m_attemptTimer.Fired.UnsubscribeAll(this);
    m_loop.ReleaseTargetRef(m_ref);
}

int CTcpStream::Connect(const TSockAddress& endpoint) {
    if (!endpoint.IsResolved() && !endpoint.IsIpv6()) {
        m_port = endpoint.port;
        m_resolve = std::make_unique<CResolveHandle>(m_loop, m_resolver);
        m_resolve->Resolved.Subscribe(this, &CTcpStream::OnResolved);
        m_resolve->Resolve(endpoint.host);
    } else {
        StartConnect(endpoint);
    }
    m_socket.SetError(EINPROGRESS);
    return -1;
}

void CTcpStream::StartConnect(const TSockAddress& address) {
    // The socket is made here, of the address's family, before the loop knows the handle.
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

std::vector<TSockAddress> CTcpStream::AttemptOrder(const TAddressList& addresses,
                                                   uint16_t port) {
    std::vector<TSockAddress> first, other;
    for (const TResolvedAddress& a : addresses) {
        TSockAddress address;
        if (a.kind == TResolvedAddress::Ipv6) {
            in6_addr bytes{};
            std::memcpy(bytes.s6_addr, a.address6.data(), sizeof bytes.s6_addr);
            address = TSockAddress::FromIpv6(bytes, port);
        } else {
            address = TSockAddress::FromIpv4(a.address, port);
        }
        (a.kind == addresses.front().kind ? first : other).push_back(std::move(address));
    }
    std::vector<TSockAddress> order;
    order.reserve(addresses.size());
    for (size_t i = 0; i < first.size() || i < other.size(); ++i) {
        if (i < first.size()) order.push_back(std::move(first[i]));
        if (i < other.size()) order.push_back(std::move(other[i]));
    }
    return order;
}

void CTcpStream::OnResolved(int code, const TAddressList& addresses, CResolveHandle*) {
    if (code == 0 && addresses.empty()) code = kNoAddress;
    if (code != 0) {
        OnError(code);
        return;
    }
    m_candidates = AttemptOrder(addresses, m_port);
    if (m_candidates.size() == 1) {
        StartConnect(m_candidates.front());
        return;
    }
    m_addresses = m_candidates;
    std::stable_partition(m_addresses.begin(), m_addresses.end(),
                          [this](const TSockAddress& a) { return !m_resolver.IsUnanswered(a); });
    m_nextAddress = 0;
    m_firstError = 0;
    if (!StartNextAttempt()) OnError(m_firstError);
}

bool CTcpStream::HasOtherAddress(const TSockAddress& peer) {
    return std::any_of(m_candidates.begin(), m_candidates.end(), [&](const TSockAddress& a) {
        return (a.host != peer.host || a.port != peer.port) && !m_resolver.IsUnanswered(a);
    });
}

bool CTcpStream::StartNextAttempt() {
    m_attemptTimer.Stop();
    while (m_nextAddress < m_addresses.size()) {
        auto attempt = std::make_unique<CAttempt>(*this);
        const int rc = attempt->m_socket.Connect(m_addresses[m_nextAddress++]);
        if (rc != 0 && !attempt->m_socket.WouldBlock()) {
            // Refused or unreachable at once (no route for the family, no socket): next.
            if (m_firstError == 0) m_firstError = attempt->m_socket.GetError();
            continue;
        }
        m_loop.RegisterSocket(attempt->m_socket.GetHandle(), attempt.get());
        attempt->m_registered = true;
        m_attempts.push_back(std::move(attempt));
        if (m_nextAddress < m_addresses.size()) m_attemptTimer.Start(kAttemptDelayMs);
        return true;
    }
    return !m_attempts.empty();
}

// Never fails here while an attempt is still under way; if it did, the failure goes out on
// the next pass, not from inside the timer's own report.
void CTcpStream::OnAttemptTimer(CTimer*) {
    if (!StartNextAttempt()) FailLater(m_firstError);
}

void CTcpStream::OnAttemptFailed(CAttempt* attempt, int code) {
    if (m_firstError == 0) m_firstError = code;
    attempt->Stop(m_loop);
    const auto it = std::find_if(m_attempts.begin(), m_attempts.end(),
                                 [attempt](const auto& a) { return a.get() == attempt; });
    if (it != m_attempts.end()) {
        m_loop.DeleteLater(std::move(*it));  // still on this call's stack
        m_attempts.erase(it);
    }
    if (!StartNextAttempt()) {
        const int error = m_firstError;
        EndAttempts();
        OnError(error);
    }
}

void CTcpStream::OnAttemptConnected(CAttempt* attempt) {
    // The winner's socket and its entry in the loop become the stream's; the loop sends the
    // rest of this report (the first write readiness) to the stream already.
    m_socket.TakeOver(attempt->m_socket);
    attempt->m_registered = false;
    m_loop.ReplaceSocketHandler(m_socket.GetHandle(), this);
    m_registered = true;
    EndAttempts();
    Connected.Raise(this);
}

// Closes every attempt still under way; they end in the deferred phase, since one of them
// may be reporting right now.
void CTcpStream::EndAttempts() {
    m_attemptTimer.Stop();
    for (auto& attempt : m_attempts) {
        attempt->Stop(m_loop);
        m_loop.DeleteLater(std::move(attempt));
    }
    m_attempts.clear();
    m_addresses.clear();
    m_addresses.shrink_to_fit();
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
    EndAttempts();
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

std::unique_ptr<CNetStream> MakeSocketChain(CEventLoop& loop, const TSockAddress& endpoint,
                                            CResolver& resolver) {
    return std::make_unique<CSocketStream>(endpoint, std::make_unique<CTcpStream>(loop, resolver));
}

bool CSocketStream::HasOtherAddress() {
    TSockAddress peer;
    return GetPeerAddress(peer) && m_inner->HasOtherAddress(peer);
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
