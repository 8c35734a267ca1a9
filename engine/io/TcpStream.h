#pragma once
// CTcpStream: a non-blocking TCP connection registered with the loop; CSocketStream adapts it
// to the stream interface at the bottom of every connection chain.
#include <memory>

#include "io/EventLoop.h"
#include "io/Resolver.h"
#include "io/Socket.h"
#include "io/Stream.h"
#include "io/StreamLayer.h"

namespace orv {

class CTcpStream : public CErrorObject, public ISocketHandler, public IMessageTarget {
public:
    explicit CTcpStream(CEventLoop& loop);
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

private:
    void OnResolved(int code, const TAddressList& addresses, CResolveHandle* handle);
    void StartConnect(const TSockAddress& address);
    void FailLater(int code);

    CEventLoop& m_loop;
    CSocket m_socket;
    TTargetRef* m_ref;
    std::unique_ptr<CResolveHandle> m_resolve;
    uint16_t m_port = 0;
    bool m_registered = false;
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

private:
    TIoResult Failure();
    void OnConnected(CTcpStream*) { Connected.Raise(this); }
    void OnReadable(CTcpStream*) { Readable.Raise(this); }
    void OnWritable(CTcpStream*) { Writable.Raise(this); }
    void OnFailed(int code, CTcpStream*) { Failed.Raise(code, this); }

    std::unique_ptr<CTcpStream> m_inner;
};

// A plain chain for endpoint: a socket stream over a new TCP stream.
std::unique_ptr<CNetStream> MakeSocketChain(CEventLoop& loop, const TSockAddress& endpoint);

}  // namespace orv
