#pragma once
// CFileWorker: the disk work of one download, done off the network thread so that thread never
// waits for a disk. The data file and the state file queue requests here: write a block at
// its offset, sync a file, or pass a barrier (a report once everything queued before it is
// written, without a sync). The requests of one worker are carried out in order; each result
// comes back to the network thread as a posted message, and the signals below are raised
// there, never on a writer thread.
//
// CFileWriterPool: the few writer threads that carry out the requests of every worker of an
// engine, so a download costs no thread of its own. A worker with work waits in line; a
// writer takes it, carries out everything it has queued (one gathered write per run of
// neighbouring blocks), and puts it back at the end of the line if more arrived meanwhile. So
// the requests of one download stay in order, and a slow disk holds up one writer, not all of
// them. The threads start with the first work and wait without using the CPU while there is
// none.
//
// Threading:
//  - construction, Start, Stop, Forget, destruction and all signals: network thread;
//  - Enqueue: any thread;
//  - a writer thread touches only the files and blocks it was handed and the queue (under
//    the queue lock); it reaches the loop only through PostMessageTo and Wake.
// A file and the blocks queued for it must stay alive until the worker has reported them, or
// until Stop or Forget(file) has returned.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Env.h"
#include "core/Lock.h"
#include "io/EventLoop.h"
#include "io/FileStream.h"
#include "io/Signal.h"

namespace orv {

class CFileWorker;

class CFileWriterPool {
public:
    static constexpr int kDefaultThreads = 2;

    explicit CFileWriterPool(int threads = kDefaultThreads);
    // Ends the threads. Every worker using the pool must be gone.
    ~CFileWriterPool();
    CFileWriterPool(const CFileWriterPool&) = delete;
    CFileWriterPool& operator=(const CFileWriterPool&) = delete;

    // Puts a worker with work in line (at most once: the worker keeps count).
    void Schedule(CFileWorker* worker);
    // Takes the worker out of line and waits until no writer holds it any more.
    void Unschedule(CFileWorker* worker);
    int ThreadsStarted();

private:
    void Writer(size_t slot);

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_released;
    std::deque<CFileWorker*> m_line;       // guarded by m_mutex
    std::vector<CFileWorker*> m_inHand;    // per writer; guarded by m_mutex
    std::vector<std::thread> m_threads;    // started on the first Schedule
    const int m_threadCount;
    bool m_ending = false;
};

// The pool every download of the process uses unless it is given another.
CFileWriterPool& SharedFileWriterPool();

class CFileWorker : public IMessageTarget {
public:
    // Codes of the worker's reports to itself on the network thread.
    enum : int {
        MSG_WORKER_FAILED = 1025,  // first: file, second: error code
        MSG_WORKER_DONE = 1026,    // first: file, second: block written, or none: flushed
    };

    explicit CFileWorker(CEventLoop& loop, CFileWriterPool& pool = SharedFileWriterPool());
    // Stops; releases the target so no late report reaches a dead object.
    ~CFileWorker();
    CFileWorker(const CFileWorker&) = delete;
    CFileWorker& operator=(const CFileWorker&) = delete;

    // Lets the writers carry out requests (those queued before too). True when this call
    // started it.
    bool Start();
    // Ends the work and waits until no writer carries out a request of this worker (a write
    // or sync in progress completes first). Requests not yet carried out are dropped, and so
    // are reports that arrive afterwards.
    void Stop();
    bool IsRunning() const { return m_running.load(); }

    // Queues a write of block to file, or a sync of file when block is none.
    void Enqueue(IFile* file, TWriteBlock* block);
    // Queues writes of several blocks at once, so a writer takes them as one batch.
    void Enqueue(IFile* file, const std::vector<TWriteBlock*>& blocks);
    // Queues a barrier: Flushed(file) once everything queued before it is written, with no
    // sync (what was written may still sit in the system's cache).
    void EnqueueBarrier(IFile* file);
    // Loop thread, for the few bytes a small download ends with: writes blocks to file and
    // passes a barrier after them right here, when nothing of this worker is queued or in a
    // writer's hands; the reports arrive as a writer's would (posted, handled before the loop
    // waits again). Handing so little to a writer costs more than the write: the writer
    // wakes, then wakes the loop. False, with nothing done, when the worker is busy.
    bool RunHere(IFile* file, const std::vector<TWriteBlock*>& blocks);
    // Drops every queued request for file and waits until no writer uses it, so the caller
    // may destroy the file and its blocks. Reports already posted may still arrive: listeners
    // ignore reports for files and blocks they no longer know.
    void Forget(IFile* file);

    TSignal<IFile*, TWriteBlock*> BlockWritten;
    TSignal<IFile*> Flushed;
    TSignal<int32_t, IFile*> WriteFailed;

    // Counters for tests and benchmarks: gathered write calls made, bytes written, syncs.
    uint64_t WriteCalls() const { return m_writeCalls.load(); }
    uint64_t BytesWritten() const { return m_bytesWritten.load(); }
    uint64_t Syncs() const { return m_syncs.load(); }
    size_t QueuedRequests();

    int HandleMessage(int code, uintptr_t first, uintptr_t second, bool* handled) override;

private:
    friend class CFileWriterPool;
    enum class TKind : uint8_t { Write, Sync, Barrier };
    struct TRequest {
        IFile* file;
        TWriteBlock* block;  // Write only
        TKind kind;
    };

    void Push(const TRequest* requests, size_t count);
    // On a writer thread: carries out what is queued, then tells whether more arrived.
    bool RunBatch();
    // wakeLoop: after each step, so the loop takes the reports; not needed on the loop thread.
    void Process(const std::vector<TRequest>& work, bool wakeLoop = true);
    size_t GroupEnd(const std::vector<TRequest>& work, size_t begin) const;
    void WriteGroup(const std::vector<TRequest>& work, size_t begin, size_t end);
    void FlushFile(const TRequest& request);
    void Report(int code, IFile* file, uintptr_t second);

    CEventLoop& m_loop;
    CFileWriterPool& m_pool;
    TTargetRef* m_ref;
    CLock m_queueLock;
    std::vector<TRequest> m_queue;       // guarded by m_queueLock
    bool m_scheduled = false;            // in the pool's line or in a writer's hands; m_queueLock
    std::atomic<bool> m_running{false};  // written under m_queueLock
    // Held by a writer while it carries out the requests it took from the queue.
    std::mutex m_batchMutex;
    std::vector<TRequest> m_work;        // a writer's batch, kept to reuse its memory
    std::vector<TFileSlice> m_slices;    // a writer's scratch space
    std::atomic<uint64_t> m_writeCalls{0};
    std::atomic<uint64_t> m_bytesWritten{0};
    std::atomic<uint64_t> m_syncs{0};
};

}  // namespace orv
