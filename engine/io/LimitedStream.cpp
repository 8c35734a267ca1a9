/*
 * Wraps a stream so that each read first takes an allowance from the shared speed limiter. A
 * reader that is granted nothing is parked on a one-shot wait timer, which raises Readable when it
 * fires so the owner reads again.
 */
#include "io/LimitedStream.h"

#include "io/EventLoop.h"

namespace orv {

CLimitedStream::CLimitedStream(std::unique_ptr<CStream> inner, CSpeedLimiter& limiter,
                               CEventLoop& loop)
    : TStreamLayer(std::move(inner)), m_limiter(limiter), m_loop(loop), m_wait(loop) {
    m_wait.Fired.Subscribe(this, &CLimitedStream::OnWaitOver);
}

void CLimitedStream::Close() {
    m_wait.Stop();
    m_inner->Close();
}

TIoResult CLimitedStream::Read(void* buffer, size_t size, size_t& read) {
    read = 0;
    // While the wait timer runs, reads return IoPending without asking the limiter again.
    if (m_wait.IsActive()) return IoPending;
    const uint64_t now = m_loop.NowMs();
    // A zero-size read takes no allowance and goes straight to the inner stream.
    const uint64_t granted = size == 0 ? 0 : m_limiter.Take(m_reader, size, now);
    if (size != 0 && granted == 0) {
        m_wait.Start(static_cast<uint32_t>(m_limiter.WaitMs(now)));
        return IoPending;
    }
    const TIoResult result = m_inner->Read(buffer, static_cast<size_t>(granted), read);
    if (result != IoDone) {
        // Every grant is reported back with the bytes actually read, which is 0 when the inner
        // read did not complete.
        m_limiter.GiveBack(m_reader, granted, 0);
        if (result == IoFailed) SetError(m_inner->GetError());
        return result;
    }
    m_limiter.GiveBack(m_reader, granted, read);
    return IoDone;
}

void CLimitedStream::OnWaitOver(CTimer*) {
    m_wait.Stop();
    Readable.Raise(this);
}

}  // namespace orv
