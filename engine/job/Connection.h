#pragma once
// CConnection: one connection of a download job. It fetches one sub-block at a time: before
// each it asks the task which range to fetch, goes on reading when the range continues its
// stream, reconnects at the range's offset when it does not, and hands every complete
// sub-block to the task. Failures are retried after the retry interval until the job's retry
// times are used up in a row; then the task hears of it.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ErrorObject.h"
#include "io/Stream.h"
#include "io/Timer.h"
#include "job/ByteRange.h"
#include "job/ConnectionRules.h"
#include "job/TaskSink.h"

namespace orv {

class CDownloadJob;
class CEventLoop;

enum TConnectionState : int32_t {
    kConnIdle = 0,
    kConnWaiting = 1,  // for its restart timer
    kConnTransferring = 3,
    kConnFailed = 4,
};

class CConnection : public CErrorObject {
public:
    CConnection(CDownloadJob& job, ITaskSink& sink, CEventLoop& loop, TSignal<>& resume);
    ~CConnection() override;

    void Start();
    // Drops the client, the ranges and any timer; the connection stays idle.
    void Stop();

    CDownloadJob& Job() { return m_job; }
    int64_t StreamPosition() const { return m_position; }
    const std::vector<TByteRange>& Ranges() const { return m_ranges; }
    int32_t State() const { return m_state; }
    int32_t RetryCount() const { return m_retries.Count(); }

private:
    bool OpenClient();
    void CloseClient();
    void OnHead(CStream*);
    void OnReadable(CStream*);
    void OnWritable(CStream*) {}
    void OnClientFailed(int code, CStream*);
    void OnResume();
    void OnWatchdog(CTimer*);
    void StartWatchdog();
    void Transfer();
    // Reads into the current sub-block; returns false when the transfer must stop for now.
    bool ReadSubBlock();
    // Moves read-ahead bytes into the sub-block buffer; false when there are none.
    bool TakeReadAhead();
    void DeliverSubBlock();
    void HandleFailure(int32_t code);
    bool FollowRedirect();
    void Restart(bool countRetry);
    void OnRestartTimer(CTimer*);
    void ReportFailure(int32_t code);
    bool AskForRange();

    CDownloadJob& m_job;
    ITaskSink& m_sink;
    CEventLoop& m_loop;
    TSignal<>& m_resume;
    int32_t m_state = kConnIdle;
    CRetryCounter m_retries;
    std::vector<TByteRange> m_ranges;
    int64_t m_position = 0;
    static constexpr size_t kReadAhead = 128 * 1024;
    std::unique_ptr<uint8_t[]> m_ahead;  // stream bytes past the current sub-block
    size_t m_aheadPosition = 0;
    size_t m_aheadLength = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_bufferSize = 0;  // length of the sub-block being read
    uint32_t m_filled = 0;
    std::unique_ptr<CStream> m_client;
    std::unique_ptr<CTimer> m_restartTimer;
    std::unique_ptr<CTimer> m_watchdog;  // fails a connection that hears nothing for too long
    uint64_t m_lastActivity = 0;
    bool m_waitingForResume = false;
    bool m_headIn = false;
    uint32_t m_failures = 0;  // HandleFailure calls, to see one raised inside a Read
    bool* m_destroyed = nullptr;
};

// Tells a member function whether its object was destroyed by something it called (a sink
// report or a signal may end the connection).
class TAliveGuard {
public:
    explicit TAliveGuard(bool*& slot) : m_slot(slot), m_outer(slot) { m_slot = &m_dead; }
    ~TAliveGuard() {
        if (!m_dead)
            m_slot = m_outer;
        else if (m_outer != nullptr)
            *m_outer = true;
    }
    bool Dead() const { return m_dead; }

private:
    bool m_dead = false;
    bool*& m_slot;
    bool* m_outer;
};

}  // namespace orv
