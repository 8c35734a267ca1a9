#pragma once
// CPrefixStream: bytes already taken from a stream, put back in front of it. The HTTP head is
// read in large pieces, so the start of the body may arrive with it; the body layers read
// those bytes first and then the stream below, as if the head had been read byte by byte.
// It does not own the stream below and raises no signals.
#include <algorithm>
#include <cstring>

#include "io/ByteBuffer.h"
#include "io/Stream.h"

namespace orv {

class CPrefixStream : public CStream {
public:
    // prefix: its unread bytes come first. Taken whole, so the head's buffer serves the body
    // start without a copy.
    CPrefixStream(CStream& inner, CByteBuffer prefix)
        : m_inner(inner), m_prefix(std::move(prefix)) {}

    TIoResult Open() override { return IoDone; }
    void Close() override {}
    TIoResult Write(const void* data, size_t length, size_t& written) override {
        return m_inner.Write(data, length, written);
    }
    TIoResult Read(void* buffer, size_t size, size_t& read) override {
        if (m_prefix.Unread() > 0) {
            read = std::min(size, m_prefix.Unread());
            std::memcpy(buffer, m_prefix.Data(), read);
            m_prefix.Consume(read);
            if (m_prefix.Unread() == 0) m_prefix = CByteBuffer();  // its block is free again
            return IoDone;
        }
        const TIoResult result = m_inner.Read(buffer, size, read);
        if (result == IoFailed) SetError(m_inner.GetError());
        return result;
    }
    CEventLoop* GetLoop() override { return m_inner.GetLoop(); }
    // Bytes put back and not read yet.
    size_t Left() const { return m_prefix.Unread(); }

private:
    CStream& m_inner;
    CByteBuffer m_prefix;
};

}  // namespace orv
