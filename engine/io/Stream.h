#pragma once
// CStream: the byte-stream interface of every layer of a connection (socket, proxy connector,
// TLS, speed limiter) and of the protocol clients and files above them.
//
// Nothing blocks. Open, Read and Write complete at once (IoDone), fail (IoFailed: the code is
// in GetError of this stream or of the layer below), or are pending (IoPending: call again
// after the matching signal). A Read that completes with 0 bytes means the peer closed.
// All calls and signals happen on the network thread.
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "core/ErrorObject.h"
#include "io/SockAddress.h"
#include "io/Signal.h"

namespace orv {

class CEventLoop;

enum TIoResult : int { IoDone = 0, IoFailed = 1, IoPending = 2 };

class CStream : public CErrorObject {
public:
    CStream() = default;
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    virtual TIoResult Open() = 0;
    virtual void Close() = 0;
    virtual TIoResult Write(const void* data, size_t length, size_t& written) = 0;
    virtual TIoResult Read(void* buffer, size_t size, size_t& read) = 0;
    // 0 on success, 1 on failure.
    virtual int Seek(int64_t /*offset*/, int /*origin*/) { return 1; }
    virtual int Flush() { return 0; }
    // -1 when unknown.
    virtual int64_t GetTotalLength() { return -1; }
    virtual CEventLoop* GetLoop() = 0;
    // The address the stream's bytes reach, when it is connected to it with no proxy between;
    // false when not known (not connected, or a proxy carries the stream). A protocol that
    // opens a second connection to the same server (FTP's data connection) goes there.
    virtual bool GetPeerAddress(TSockAddress& /*out*/) { return false; }
    // Whether the name the stream connected to gave addresses besides the one it reached that
    // are still worth a try (none that the resolver knows to leave connections unanswered).
    // False with a proxy between, as for GetPeerAddress.
    virtual bool HasOtherAddress() { return false; }
    // The code for a wait on this stream that ran out of time: ETIMEDOUT, or one that names
    // the part of the chain that kept it waiting (a proxy not yet through).
    virtual int32_t TimeoutError() { return ETIMEDOUT; }

    TSignal<CStream*> Connected;
    TSignal<CStream*> Readable;
    TSignal<CStream*> Writable;
    TSignal<int, CStream*> Failed;
};

// A network layer: a stream with a target endpoint.
class CNetStream : public CStream {
public:
    explicit CNetStream(const TSockAddress& endpoint) : m_endpoint(endpoint) {}
    const TSockAddress& Endpoint() const { return m_endpoint; }

protected:
    TSockAddress m_endpoint;
};

}  // namespace orv
