/*
 * Carries out one download's disk requests on a small shared pool of writer threads, and reports
 * each result back to the network thread as a posted message. Push appends requests to the
 * worker's queue under m_queueLock and, while the worker runs and is not yet scheduled, puts it in
 * the pool's line; m_scheduled keeps it there at most once. A writer takes a worker from the line,
 * notes it in its m_inHand slot, and in RunBatch swaps the whole queue out under m_batchMutex,
 * writes each run of neighbouring blocks with one gathered WriteAt, and requeues the worker if
 * more arrived. HandleMessage turns the posted reports into the BlockWritten, Flushed and
 * WriteFailed signals. Stop and Forget wait on the in-hand slots and the batch mutex, so nothing
 * they drop is still in use.
 */
#include "job/FileWorker.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace orv {

namespace {
// Bounds of one gathered write; the system takes at most IOV_MAX pieces per call anyway.
constexpr size_t kMaxGroupBlocks = 1024;
// Whichever limit comes first ends a group: with 64 KiB blocks, 256 of them make exactly 16 MiB
// and still fit, and a 257th would pass the limit, so the group ends there.
constexpr uint64_t kMaxGroupBytes = uint64_t{16} << 20;
}  // namespace

// A count of zero or below still gives one writer.
CFileWriterPool::CFileWriterPool(int threads) : m_threadCount(std::max(1, threads)) {}

CFileWriterPool::~CFileWriterPool() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Set under the mutex, so a writer that is about to wait cannot miss it; a woken writer
        // returns even if workers remain in line.
        m_ending = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

int CFileWriterPool::ThreadsStarted() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return static_cast<int>(m_threads.size());
}

void CFileWriterPool::Schedule(CFileWorker* worker) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Threads start lazily; while none could be made, every Schedule tries again. m_inHand is
        // sized before any thread runs, because each writer indexes it by its slot.
        if (m_threads.empty()) {
            m_inHand.assign(static_cast<size_t>(m_threadCount), nullptr);
            try {
                for (int i = 0; i < m_threadCount; ++i)
                    m_threads.emplace_back(&CFileWriterPool::Writer, this, m_threads.size());
            } catch (const std::system_error&) {
                // Fewer writers than asked for still do the work; none at all is handled below.
            }
        }
        if (!m_threads.empty()) {
            m_line.push_back(worker);
            m_work.notify_one();
            return;
        }
    }
    // No thread could be made: the work is done here rather than never.
    while (worker->RunBatch()) {
    }
}

// Must not be called with m_mutex or the worker's queue lock held: it waits for writers, which
// need both.
void CFileWriterPool::Unschedule(CFileWorker* worker) {
    std::unique_lock<std::mutex> hold(m_mutex);
    // The wait drops m_mutex while blocked; each writer signals m_released after every batch, so
    // the predicate is checked again then.
    m_released.wait(hold, [&] {
        return std::find(m_inHand.begin(), m_inHand.end(), worker) == m_inHand.end();
    });
    // A writer that held it may have put it back in line before letting go.
    std::erase(m_line, worker);
}

// A writer holds m_mutex at all times except while a batch runs; slot is its fixed index in
// m_inHand.
void CFileWriterPool::Writer(size_t slot) {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
        m_work.wait(hold, [this] { return m_ending || !m_line.empty(); });
        if (m_ending) return;
        CFileWorker* worker = m_line.front();
        m_line.pop_front();
        // Recorded so that Unschedule can tell that this writer still holds the worker.
        m_inHand[slot] = worker;
        // Unlocked during the disk work, so other writers and Schedule calls are not held up by a
        // slow disk.
        hold.unlock();
        const bool again = worker->RunBatch();
        hold.lock();
        m_inHand[slot] = nullptr;
        // At the end of the line: another download's work goes first.
        if (again) {
            // RunBatch left m_scheduled true when it returned true, so Push will not put the
            // worker in line a second time while it waits here.
            m_line.push_back(worker);
            m_work.notify_one();
        }
        // notify_all, since several Unschedule callers may be waiting, each for a different
        // worker.
        m_released.notify_all();
    }
}

CFileWriterPool& SharedFileWriterPool() {
    // Lives as long as the process: its idle threads cost nothing, and no exit path has to
    // wait for them.
    static CFileWriterPool* pool = new CFileWriterPool();
    return *pool;
}

// The ref is how reports posted from writer threads reach HandleMessage on the loop thread.
CFileWorker::CFileWorker(CEventLoop& loop, CFileWriterPool& pool)
    : m_loop(loop), m_pool(pool), m_ref(loop.NewTargetRef(this)) {}

CFileWorker::~CFileWorker() {
    // Stop comes first: once it returns no writer holds this worker, so no new report can be
    // posted to the ref being released.
    Stop();
    m_loop.ReleaseTargetRef(m_ref);
}

// Requests pushed while stopped stay queued, so a start schedules the worker only if some are
// waiting. Returns false, doing nothing, when already running.
bool CFileWorker::Start() {
    bool schedule = false;
    {
        CLockHolder hold(m_queueLock);
        if (m_running.load()) return false;
        m_running = true;
        schedule = !m_queue.empty() && !m_scheduled;
        if (schedule) m_scheduled = true;
    }
    if (schedule) m_pool.Schedule(this);
    return true;
}

void CFileWorker::Stop() {
    {
        CLockHolder hold(m_queueLock);
        // Not running means no writer can hold the worker, so dropping the queue is enough.
        if (!m_running.load()) {
            m_queue.clear();
            return;
        }
        m_running = false;
        m_queue.clear();
    }
    // Called outside the queue lock: a writer finishing RunBatch takes that lock, so holding it
    // while waiting here would never end.
    m_pool.Unschedule(this);
    CLockHolder hold(m_queueLock);
    // A worker that only waited in line was erased without RunBatch clearing the flag; left true,
    // no later Push would ever schedule it again.
    m_scheduled = false;
}

void CFileWorker::Push(const TRequest* requests, size_t count) {
    bool schedule = false;
    {
        CLockHolder hold(m_queueLock);
        m_queue.insert(m_queue.end(), requests, requests + count);
        // Requests are queued even while stopped; only a running worker that is not already in
        // line or in a writer's hands gets scheduled.
        schedule = m_running.load() && !m_scheduled;
        if (schedule) m_scheduled = true;
    }
    // Scheduled after the lock is dropped: with no writer thread, Schedule runs RunBatch right
    // here, and that takes the queue lock again.
    if (schedule) m_pool.Schedule(this);
}

void CFileWorker::Enqueue(IFile* file, TWriteBlock* block) {
    if (file == nullptr) return;
    // A null block turns the request into a sync of file.
    const TRequest request{file, block, block != nullptr ? TKind::Write : TKind::Sync};
    Push(&request, 1);
}

void CFileWorker::Enqueue(IFile* file, const std::vector<TWriteBlock*>& blocks) {
    if (file == nullptr || blocks.empty()) return;
    std::vector<TRequest> requests;
    requests.reserve(blocks.size());
    // Null blocks are skipped; the rest keep their order.
    for (TWriteBlock* block : blocks)
        if (block != nullptr) requests.push_back(TRequest{file, block, TKind::Write});
    Push(requests.data(), requests.size());
}

void CFileWorker::EnqueueBarrier(IFile* file) {
    if (file == nullptr) return;
    const TRequest request{file, nullptr, TKind::Barrier};
    Push(&request, 1);
}

size_t CFileWorker::QueuedRequests() {
    CLockHolder hold(m_queueLock);
    return m_queue.size();
}

void CFileWorker::Forget(IFile* file) {
    {
        CLockHolder hold(m_queueLock);
        // Only the queue is cleaned here; what a writer already swapped out is waited for on the
        // next line.
        std::erase_if(m_queue, [file](const TRequest& request) { return request.file == file; });
    }
    // A writer takes requests only while holding the batch mutex, so once we hold it the
    // file is in no batch being carried out, and no longer in the queue.
    std::lock_guard<std::mutex> wait(m_batchMutex);
}

bool CFileWorker::RunBatch() {
    // Held for the whole batch, so Forget and RunHere wait until this batch is done.
    std::lock_guard<std::mutex> batch(m_batchMutex);
    {
        CLockHolder hold(m_queueLock);
        if (!m_running.load() || m_queue.empty()) {
            m_scheduled = false;
            return false;
        }
        // The swap hands the whole queue to the writer and leaves m_queue with the batch's old,
        // emptied buffer, so both keep their memory.
        m_work.swap(m_queue);
    }
    Process(m_work);
    m_work.clear();
    CLockHolder hold(m_queueLock);
    // Cleared under the same lock Push checks: either Push sees the flag still set and the queue
    // is seen non-empty here, or the flag is clear and Push schedules, so no request is left
    // waiting.
    const bool again = m_running.load() && !m_queue.empty();
    if (!again) m_scheduled = false;
    return again;
}

bool CFileWorker::RunHere(IFile* file, const std::vector<TWriteBlock*>& blocks) {
    if (file == nullptr) return false;
    {
        CLockHolder hold(m_queueLock);
        // Refused if anything is queued or in hand, since the inline writes would otherwise
        // overtake earlier requests of this worker.
        if (!m_running.load() || m_scheduled || !m_queue.empty()) return false;
        m_scheduled = true;  // no writer takes this worker meanwhile
    }
    {
        std::lock_guard<std::mutex> batch(m_batchMutex);
        m_work.clear();
        for (TWriteBlock* block : blocks)
            if (block != nullptr) m_work.push_back(TRequest{file, block, TKind::Write});
        // The barrier makes one Flushed report follow the written blocks, even when blocks holds
        // none.
        m_work.push_back(TRequest{file, nullptr, TKind::Barrier});
        // No Wake: the loop thread itself runs this and takes the posted reports before it waits
        // again.
        Process(m_work, false);
        m_work.clear();
    }
    bool schedule = false;
    {
        CLockHolder hold(m_queueLock);
        // Requests pushed meanwhile were held back by m_scheduled; they are handed to the pool
        // now.
        schedule = m_running.load() && !m_queue.empty();
        if (!schedule) m_scheduled = false;
    }
    if (schedule) m_pool.Schedule(this);
    return true;
}

void CFileWorker::Process(const std::vector<TRequest>& work, bool wakeLoop) {
    size_t next = 0;
    // A stop skips the rest of the batch: nobody listens for those reports any more.
    while (next < work.size() && m_running.load()) {
        if (work[next].kind != TKind::Write) {
            FlushFile(work[next]);
            ++next;
        } else {
            const size_t end = GroupEnd(work, next);
            WriteGroup(work, next, end);
            next = end;
        }
        if (wakeLoop) m_loop.Wake();
    }
}

size_t CFileWorker::GroupEnd(const std::vector<TRequest>& work, size_t begin) const {
    // work[begin] must be a write. A later request joins only if it writes the same file right
    // after the previous block: blocks at 0 (100 bytes), 100 (50) and 200 give a group of two,
    // since 150 is not 200.
    size_t end = begin + 1;
    uint64_t bytes = work[begin].block->length;
    while (end < work.size() && end - begin < kMaxGroupBlocks) {
        const TRequest& previous = work[end - 1];
        const TRequest& candidate = work[end];
        if (candidate.kind != TKind::Write || candidate.file != previous.file) break;
        if (candidate.block->offset != previous.block->offset + previous.block->length) break;
        bytes += candidate.block->length;
        if (bytes > kMaxGroupBytes) break;
        ++end;
    }
    return end;
}

void CFileWorker::WriteGroup(const std::vector<TRequest>& work, size_t begin, size_t end) {
    IFile* file = work[begin].file;
    m_slices.clear();
    for (size_t i = begin; i < end; ++i)
        m_slices.push_back(TFileSlice{work[i].block->data.get(), work[i].block->length});
    size_t written = 0;
    int32_t error = file->WriteAt(work[begin].block->offset, m_slices.data(), m_slices.size(),
                                  written);
    m_writeCalls.fetch_add(1);
    m_bytesWritten.fetch_add(written);
    // Blocks wholly inside the written prefix are done; a short write fails the rest.
    size_t covered = 0;
    // With blocks of 100, 50 and 30 bytes and 120 written, only the first is reported done; the
    // other two are failed, with EIO when WriteAt returned no error.
    for (size_t i = begin; i < end; ++i) {
        covered += work[i].block->length;
        if (covered <= written)
            Report(MSG_WORKER_DONE, file, reinterpret_cast<uintptr_t>(work[i].block));
        else
            Report(MSG_WORKER_FAILED, file, static_cast<uintptr_t>(error != 0 ? error : EIO));
    }
}

void CFileWorker::FlushFile(const TRequest& request) {
    int32_t error = 0;
    // A barrier skips the sync and reports done straight away; it comes after every earlier
    // request only because requests run in order.
    if (request.kind == TKind::Sync) {
        error = request.file->Sync();
        m_syncs.fetch_add(1);
    }
    if (error == 0)
        Report(MSG_WORKER_DONE, request.file, 0);
    else
        Report(MSG_WORKER_FAILED, request.file, static_cast<uintptr_t>(error));
}

void CFileWorker::Report(int code, IFile* file, uintptr_t second) {
    // The file goes in the first argument, so each report names the file it is about.
    m_loop.PostMessageTo(m_ref, code, reinterpret_cast<uintptr_t>(file), second);
}

int CFileWorker::HandleMessage(int code, uintptr_t first, uintptr_t second, bool* handled) {
    *handled = code == MSG_WORKER_DONE || code == MSG_WORKER_FAILED;
    if (!m_running.load()) return 0;  // a report that arrived after Stop
    auto* file = reinterpret_cast<IFile*>(first);
    if (code == MSG_WORKER_FAILED)
        WriteFailed.Raise(static_cast<int32_t>(second), file);
    else if (code == MSG_WORKER_DONE && second != 0)
        BlockWritten.Raise(file, reinterpret_cast<TWriteBlock*>(second));
    else if (code == MSG_WORKER_DONE)
        Flushed.Raise(file);
    return 0;
}

}  // namespace orv
