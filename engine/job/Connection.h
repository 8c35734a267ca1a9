#pragma once
// CConnection: one connection of a download job. Before each sub-block it asks the task which
// range to fetch, goes on reading when the range continues its stream, and reconnects at the
// range's offset when it does not. Ranges that follow each other in its stream are received
// into one buffer of up to kChunk bytes and handed to the task together: one receive, one
// allocation and one disk hand-off per chunk instead of per sub-block. A chunk that fills
// slowly is handed over in whole sub-blocks after 100 ms, and a stop or failure hands over
// the whole sub-blocks received so far. Failures are retried after the retry interval until
// the job's retry times are used up in a row; then the task hears of it.
//
// A connection is never destroyed inside its own calls: its job stops it and hands it to the
// loop's deferred phase, and its clients end the same way. So after a report to the task it
// only looks whether it was stopped meanwhile (it has no client then).
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Env.h"
#include "core/ErrorObject.h"
#include "io/Stream.h"
#include "io/Timer.h"
#include "job/ByteRange.h"
#include "job/ConnectionRules.h"
#include "job/EngineContext.h"
#include "job/TaskSink.h"

namespace orv {

class CDownloadJob;
class CEventLoop;
class CGlobalSettings;

enum TConnectionState : int32_t {
    kConnIdle = 0,
    kConnWaiting = 1,  // for its restart timer
    kConnTransferring = 3,
    kConnFailed = 4,
};

class IClientFactory;
class CSpeedLimiter;

class CConnection : public CErrorObject {
public:
    CConnection(CDownloadJob& job, ITaskSink& sink, CEventLoop& loop, TSignal<>& resume,
                const TEngineContext& context);
    // A stopped connection's destructor touches nothing outside it, so it may run in the
    // deferred phase after its job, task or signal ended.
    ~CConnection() override;

    // Takes a copy of the settings and opens a client for its first range.
    void Start();
    // Drops the client, the ranges and any timer; the connection stays idle.
    void Stop();

    // Hands the task every whole sub-block received and not yet handed over (for a stop: the
    // bytes then reach the disk and the saved state).
    void HandOverReceived() { DeliverComplete(false); }

    static constexpr uint32_t kChunk = 128 * 1024;

    CDownloadJob& Job() { return m_job; }
    // Where the stream goes on after the ranges it holds: the offset a new range must start
    // at to continue the stream.
    int64_t StreamPosition() const { return HeldEnd(); }
    // Ranges assigned to it and not yet handed over, in stream order.
    const std::vector<TByteRange>& Ranges() const { return m_ranges; }
    int32_t State() const { return m_state; }
    // The settings copied at its latest start.
    const TConnectionSettings& Settings() const { return m_settings; }
    // Connecting, waiting for an answer or transferring.
    bool InUse() const { return m_client != nullptr; }
    int32_t RetryCount() const { return m_retries.Count(); }
    // Whether its open request asked for the file from byte 0 (no range): such a stream
    // brings the whole file in order, whatever the server thinks of ranges.
    bool StreamsFromStart() const { return m_client != nullptr && m_fromStart; }

private:
    bool OpenClient();
    // Moves the open client to m_position over its connection (an FTP session stays logged
    // in); false when a new client is needed.
    bool RepositionClient();
    void CloseClient();
    void OnHead(CStream*);
    void OnReadable(CStream*);
    void OnWritable(CStream*) {}
    void OnClientFailed(int code, CStream*);
    void OnResume();
    void OnWatchdog(CTimer*);
    void StartWatchdog();
    // Starts a new window of the lowest-speed check at now.
    void RestartSpeedWindow(uint64_t now);
    // True when the window just ended with fewer bytes than the lowest speed asks for, while
    // neither the disk nor the user's speed limit held the connection back.
    bool TooSlow(uint64_t now);
    void Transfer();
    int64_t HeldEnd() const;
    // Asks for the ranges that continue the stream while the chunk has room. False when the
    // transfer must stop for now (it reconnected elsewhere, or restarts).
    bool PlanRanges();
    // Reads into the chunk up to the end of the held ranges; false when the transfer must
    // stop for now.
    bool Receive();
    uint32_t ChunkCapacity() const;
    // The sub-block size of the job's size: what one more range will take.
    uint32_t SubBlockSize() const;
    // What the range continuing the stream would hold: a sub-block, or the file's shorter last
    // one (so a small file fits one chunk whole); 0 at the end of a file of known size.
    int64_t NextRangeSize() const;
    // Hands the whole ranges at the front of the chunk to the task; keepTail keeps the bytes
    // of a range still being received (else they are dropped).
    void DeliverComplete(bool keepTail);
    void HandleFailure(int32_t code);
    bool FollowRedirect();
    void Restart(bool countRetry);
    void OnRestartTimer(CTimer*);
    void ReportFailure(int32_t code);
    // Compares the response's validator with the job's (adopting it when the job has none).
    // False, after failing with kErrValidatorChanged, when the server's file is another one.
    bool CheckValidator();
    bool AskForRange(std::vector<TByteRange>& out);
    // One place for every change of state, so a trace of old -> new states is one line here.
    // The one place the state changes (traced with ORVANTH_TRACE).
    void SetState(int32_t state);
    uint64_t Now() const { return m_clock.NowMs(); }
    // Stopped while it reported to the task (the download ended meanwhile).
    bool Stopped() const { return m_client == nullptr; }

    CDownloadJob& m_job;
    ITaskSink& m_sink;
    CEventLoop& m_loop;
    TSignal<>& m_resume;
    IClientFactory& m_clients;
    IClock& m_clock;  // the context's
    CSpeedLimiter& m_limiter;
    CGlobalSettings& m_globalSettings;
    TConnectionSettings m_settings;
    int32_t m_state = kConnIdle;
    CRetryCounter m_retries;
    std::vector<TByteRange> m_ranges;
    std::vector<TByteRange> m_answer;  // the chooser's latest answer
    int64_t m_position = 0;      // offset of the next byte the stream delivers
    // The chunk: m_filled bytes received for the held ranges, starting at m_bufferStart.
    TBlockBuffer m_buffer;
    uint32_t m_capacity = 0;
    uint32_t m_filled = 0;
    int64_t m_bufferStart = 0;
    uint64_t m_bufferTick = 0;  // when the chunk's first byte arrived
    std::unique_ptr<CStream> m_client;
    std::unique_ptr<CTimer> m_restartTimer;
    std::unique_ptr<CTimer> m_watchdog;  // fails a connection that hears nothing for too long
    uint64_t m_lastActivity = 0;
    bool m_waitingForResume = false;
    bool m_headIn = false;
    bool m_fromStart = false;  // the open client asked from byte 0
    int64_t m_requestEnd = -1;  // the open request's range ends before this; -1: open-ended
    uint64_t m_speedWindowStart = 0;     // the lowest-speed check's window
    uint64_t m_speedWindowBytes = 0;     // body bytes received in it
    uint64_t m_speedWindowRefusals = 0;  // the speed limiter's refusals when it began
    int64_t m_retryAfterSeconds = -1;    // the failed answer's Retry-After, for the next restart
};

}  // namespace orv
