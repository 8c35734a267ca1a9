#pragma once
// CSocket: owner of one socket handle. Every call stores the errno it leaves (0 on success) as
// the object's error code, so callers ask WouldBlock after a -1.
#include <sys/types.h>

#include <cstddef>

#include "core/ErrorObject.h"
#include "io/SockAddress.h"

namespace orv {

class CSocket : public CErrorObject {
public:
    CSocket();  // a non-blocking IPv4 TCP socket (Connect makes it IPv6 for such an address)
    explicit CSocket(int handle);  // -1: no socket yet; Connect makes one of the right family
    ~CSocket() override;
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    // address must be resolved (IPv4) or IPv6; the socket is made anew for the other family
    // first, so call it before the handle is registered anywhere.
    int Connect(const TSockAddress& address);
    ssize_t Send(const void* data, size_t length);
    // The count received, 0 at orderly close, -1 on failure.
    ssize_t Receive(void* buffer, size_t size);
    void Close();
    void Attach(int handle);
    // Takes other's handle, family and error as they are (other is left without a socket).
    void TakeOver(CSocket& other);
    bool Bind(const TSockAddress& address);
    bool Listen(int backlog);
    int Accept(TSockAddress& peer);
    bool GetPeerName(TSockAddress& out);
    bool GetSockName(TSockAddress& out);
    int GetHandle() const { return m_handle; }
    bool WouldBlock() const;

private:
    void Open(int family);
    void ApplyOptions();
    void TakeErrno(bool failed);

    int m_handle = -1;
    int m_family = 0;
};

}  // namespace orv
