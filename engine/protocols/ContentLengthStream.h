#pragma once
// CContentLengthStream: a body delimited by "Content-Length". It hands out at most that many
// bytes of the stream below, ends (IoDone with 0) once they have all come, and turns an
// earlier end of the stream below into a failure (kErrPeerClosed, kErrPeerClosed), so a cut body
// never looks complete. It does not own the stream below and raises no signals.
#include <cstdint>

#include "io/Stream.h"

namespace orv {

class CContentLengthStream : public CStream {
public:
    CContentLengthStream(CStream& inner, int64_t length) : m_inner(inner), m_left(length) {}

    TIoResult Open() override { return IoDone; }
    void Close() override {}
    TIoResult Write(const void*, size_t, size_t& written) override {
        written = 0;
        return IoFailed;
    }
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    CEventLoop* GetLoop() override { return m_inner.GetLoop(); }
    int64_t Left() const { return m_left; }

private:
    CStream& m_inner;
    int64_t m_left;
};

}  // namespace orv
