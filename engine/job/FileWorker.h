#pragma once
// CFileWorker: the thread of one download that does its disk work, so the network thread
// never waits for a disk. The data file and the state file queue requests here: write a block
// at its offset, or flush a file. The thread carries them out in order and reports each result
// back to the network thread as a posted message; the signals below are raised there, never on
// the worker's thread.
//
// Threading:
//  - construction, Start, Stop, Forget, destruction and all signals: network thread;
//  - Enqueue: any thread;
//  - the worker's thread touches only the file streams and blocks it was handed and the queue
//    (under the queue lock); it reaches the loop only through PostMessageTo and Wake.
// A stream and the blocks queued for it must stay alive until the worker has reported them,
// or until Stop or Forget(stream) has returned.
//
// Throughput: neighbouring blocks of one file that follow each other in the queue (each
// starting where the previous one ends) go to disk in one gathered write.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/Lock.h"
#include "io/EventLoop.h"
#include "io/FileStream.h"
#include "io/Signal.h"
#include "io/Thread.h"

namespace orv {

class CFileWorker : public IMessageTarget, private CThread {
public:
    // Codes of the worker's reports to itself on the network thread.
    enum : int {
        MSG_WORKER_FAILED = 1025,  // first: file stream, second: error code
        MSG_WORKER_DONE = 1026,    // first: file stream, second: block written, or none: flushed
    };

    explicit CFileWorker(CEventLoop& loop);
    // Stops the thread; releases the target so no late report reaches a dead object.
    ~CFileWorker() override;

    // Starts the thread unless it runs. True when this call started it.
    bool Start();
    // Ends the thread and waits for it (a write or flush in progress completes first).
    // Requests not yet carried out are dropped, and so are reports that arrive afterwards.
    void Stop();
    bool IsRunning() const { return m_running.load(); }

    // Queues a write of block to file, or a flush of file when block is none.
    void Enqueue(CFileStream* file, TWriteBlock* block);
    // Queues writes of several blocks at once, so the thread takes them as one batch.
    void Enqueue(CFileStream* file, const std::vector<TWriteBlock*>& blocks);
    // Drops every queued request for file and waits until the thread no longer uses it, so the
    // caller may destroy the stream and its blocks. Reports already posted may still arrive:
    // listeners ignore reports for streams and blocks they no longer know.
    void Forget(CFileStream* file);

    TSignal<CFileStream*, TWriteBlock*> BlockWritten;
    TSignal<CFileStream*> Flushed;
    TSignal<int32_t, CFileStream*> WriteFailed;

    // Counters for tests and benchmarks: gathered write calls made, bytes written.
    uint64_t WriteCalls() const { return m_writeCalls.load(); }
    uint64_t BytesWritten() const { return m_bytesWritten.load(); }
    size_t QueuedRequests();

    int HandleMessage(int code, uintptr_t first, uintptr_t second, bool* handled) override;

private:
    struct TRequest {
        CFileStream* file;
        TWriteBlock* block;  // none: flush
    };

    int Run() override;
    void Process(const std::vector<TRequest>& work);
    size_t GroupEnd(const std::vector<TRequest>& work, size_t begin) const;
    void WriteGroup(const std::vector<TRequest>& work, size_t begin, size_t end);
    void FlushFile(CFileStream* file);
    void Report(int code, CFileStream* file, uintptr_t second);

    CEventLoop& m_loop;
    TTargetRef* m_ref;
    CLock m_queueLock;
    std::vector<TRequest> m_queue;   // guarded by m_queueLock
    std::atomic<bool> m_running{false};  // written under m_queueLock
    CEvent m_wake;
    // Held by the thread while it carries out the requests it took from the queue.
    std::mutex m_batchMutex;
    std::atomic<uint64_t> m_writeCalls{0};
    std::atomic<uint64_t> m_bytesWritten{0};
};

}  // namespace orv
