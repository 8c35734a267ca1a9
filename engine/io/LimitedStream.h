#pragma once
// CLimitedStream: the top layer of every connection chain. Reading takes allowance from the
// engine-wide speed limiter first; a reader that gets none is told IoPending and gets
// Readable again from a timer when the limiter may grant it something, so no thread ever
// sleeps for the limit.
#include <memory>

#include "io/StreamLayer.h"
#include "io/Timer.h"
#include "io/SpeedLimiter.h"

namespace orv {

class CLimitedStream : public TStreamLayer<CLimitedStream, CStream> {
public:
    CLimitedStream(std::unique_ptr<CStream> inner, CSpeedLimiter& limiter, CEventLoop& loop);

    void Close() override;
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    CEventLoop* GetLoop() override { return &m_loop; }
    bool GetPeerAddress(TSockAddress& out) override { return m_inner->GetPeerAddress(out); }
    bool HasOtherAddress() override { return m_inner->HasOtherAddress(); }

private:
    void OnWaitOver(CTimer*);

    CSpeedLimiter& m_limiter;
    CSpeedLimiter::TReader m_reader;
    CEventLoop& m_loop;
    CTimer m_wait;
};

}  // namespace orv
