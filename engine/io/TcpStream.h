#pragma once
// CTcpStream: a non-blocking TCP connection registered with the loop; CSocketStream adapts it
// to the stream interface at the bottom of every connection chain.
//
// A host name may resolve to several addresses of both families. They are tried in the
// resolver's order with the families interleaved (RFC 8305, Happy Eyeballs): the first is
// started, and the next one whenever the newest attempt has not connected within
// kAttemptDelayMs or an attempt fails (refused, unreachable), so a dead address costs no
// failure of its own. The first attempt to connect becomes the stream and the others are
// closed; the stream fails only when every address has failed, with the first address's error.
// Addresses the resolver knows to leave connections unanswered come last.
#include <memory>
#include <vector>

#include "io/EventLoop.h"
#include "io/Resolver.h"
#include "io/Socket.h"
#include "io/Stream.h"
#include "io/StreamLayer.h"
#include "io/Timer.h"

namespace orv {

class CTcpStream : public CErrorObject, public ISocketHandler, public IMessageTarget {
public:
    static constexpr uint32_t kAttemptDelayMs = 250;

    CTcpStream(CEventLoop& loop, CResolver& resolver);
    ~CTcpStream() override;

    // Never completes at once: returns -1 with WouldBlock true, and the outcome arrives as
    // Connected or Failed on a later loop pass (also when the connect fails immediately).
    int Connect(const TSockAddress& endpoint);
    ssize_t Send(const void* data, size_t length);
    ssize_t Receive(void* buffer, size_t size);
    void Close();
    void Attach(int handle);
    CEventLoop& GetLoop() { return m_loop; }
    bool WouldBlock() const { return m_socket.WouldBlock(); }
    int GetSocketError() const { return m_socket.GetError(); }
    int GetHandle() const { return m_socket.GetHandle(); }
    bool GetPeerName(TSockAddress& out) { return m_socket.GetPeerName(out); }
    bool GetSockName(TSockAddress& out) { return m_socket.GetSockName(out); }

    TSignal<CTcpStream*> Connected;
    TSignal<CTcpStream*> Readable;
    TSignal<CTcpStream*> Writable;
    TSignal<int, CTcpStream*> Failed;

    void OnConnect() override;
    void OnReadable() override;
    void OnWritable() override;
    void OnError(int code) override;
    int HandleMessage(int code, uintptr_t first, uintptr_t second, bool* handled) override;

    // The addresses in the order they are tried: the first, then the families taking turns,
    // each family keeping its own order.
    static std::vector<TSockAddress> AttemptOrder(const TAddressList& addresses, uint16_t port);
    // Whether the name gave an address other than peer that the resolver does not know to
    // leave connections unanswered.
    bool HasOtherAddress(const TSockAddress& peer);

private:
    class CAttempt;
    void OnResolved(int code, const TAddressList& addresses, CResolveHandle* handle);
    void StartConnect(const TSockAddress& address);
    void FailLater(int code);
    // Starts the next address that can be started; false when none is left to start.
    bool StartNextAttempt();
    void OnAttemptConnected(CAttempt* attempt);
    void OnAttemptFailed(CAttempt* attempt, int code);
    void OnAttemptTimer(CTimer*);
    void EndAttempts();

    CEventLoop& m_loop;
    CResolver& m_resolver;
    CSocket m_socket{-1};
    TTargetRef* m_ref;
    std::unique_ptr<CResolveHandle> m_resolve;
    uint16_t m_port = 0;
    bool m_registered = false;
    // While several addresses race: the list, the next to start, the attempts under way.
    std::vector<TSockAddress> m_addresses;
    size_t m_nextAddress = 0;
    std::vector<std::unique_ptr<CAttempt>> m_attempts;
    int m_firstError = 0;
    CTimer m_attemptTimer;
    std::vector<TSockAddress> m_candidates;  // every address the name gave, kept after connect
};

class CSocketStream : public CNetStream {
public:
    CSocketStream(const TSockAddress& endpoint, std::unique_ptr<CTcpStream> inner);
    ~CSocketStream() override;

    TIoResult Open() override;
    void Close() override;
    TIoResult Write(const void* data, size_t length, size_t& written) override;
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    CEventLoop* GetLoop() override { return &m_inner->GetLoop(); }
    CTcpStream& Inner() { return *m_inner; }
    bool GetPeerAddress(TSockAddress& out) override;
    bool HasOtherAddress() override;

private:
    TIoResult Failure();
    void OnConnected(CTcpStream*) { Connected.Raise(this); }
    void OnReadable(CTcpStream*) { Readable.Raise(this); }
    void OnWritable(CTcpStream*) { Writable.Raise(this); }
    void OnFailed(int code, CTcpStream*) { Failed.Raise(code, this); }

    std::unique_ptr<CTcpStream> m_inner;
};

// A plain chain for endpoint: a socket stream over a new TCP stream, whose names go to
// resolver.
std::unique_ptr<CNetStream> MakeSocketChain(CEventLoop& loop, const TSockAddress& endpoint,
                                            CResolver& resolver);

}  // namespace orv
