#pragma once
// CLimitedStream: the top layer of every connection chain. Reading takes allowance from the
// engine-wide speed limiter first; a reader that gets none is told IoPending and gets
// Readable again from a timer when the limiter may grant it something, so no thread ever
// sleeps for the limit.
#include <memory>

#include "io/Stream.h"
#include "io/Timer.h"
#include "io/SpeedLimiter.h"

namespace orv {

class CLimitedStream : public CStream {
public:
    CLimitedStream(std::unique_ptr<CStream> inner, CSpeedLimiter& limiter, CEventLoop& loop);
    ~CLimitedStream() override;

    TIoResult Open() override { return m_inner->Open(); }
    void Close() override;
    TIoResult Write(const void* data, size_t length, size_t& written) override;
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    CEventLoop* GetLoop() override { return &m_loop; }
    CStream& Inner() { return *m_inner; }

private:
    void OnConnected(CStream*) { Connected.Raise(this); }
    void OnReadable(CStream*) { Readable.Raise(this); }
    void OnWritable(CStream*) { Writable.Raise(this); }
    void OnFailed(int code, CStream*) {
        SetError(code);
        Failed.Raise(code, this);
    }
    void OnWaitOver(CTimer*);

    std::unique_ptr<CStream> m_inner;
    CSpeedLimiter& m_limiter;
    CSpeedLimiter::TReader m_reader;
    CEventLoop& m_loop;
    CTimer m_wait;
};

}  // namespace orv
