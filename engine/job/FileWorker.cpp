#include "job/FileWorker.h"

#include <algorithm>
#include <cerrno>

namespace orv {

namespace {
// Bounds of one gathered write; the system takes at most IOV_MAX pieces per call anyway.
constexpr size_t kMaxGroupBlocks = 1024;
constexpr uint64_t kMaxGroupBytes = uint64_t{16} << 20;
}  // namespace

CFileWorker::CFileWorker(CEventLoop& loop) : m_loop(loop), m_ref(loop.NewTargetRef(this)) {}

CFileWorker::~CFileWorker() {
    Stop();
    m_loop.ReleaseTargetRef(m_ref);
}

bool CFileWorker::Start() {
    CLockHolder hold(m_queueLock);
    if (m_running.load()) return false;
    m_running = true;
    if (!StartThread()) {
        m_running = false;
        return false;
    }
    return true;
}

void CFileWorker::Stop() {
    {
        CLockHolder hold(m_queueLock);
        if (!m_running.load()) return;
        m_running = false;
        m_wake.Set();
    }
    JoinThread();
    CLockHolder hold(m_queueLock);
    m_queue.clear();
}

void CFileWorker::Enqueue(CFileStream* file, TWriteBlock* block) {
    if (file == nullptr) return;
    CLockHolder hold(m_queueLock);
    m_queue.push_back(TRequest{file, block});
    m_wake.Set();
}

void CFileWorker::Enqueue(CFileStream* file, const std::vector<TWriteBlock*>& blocks) {
    if (file == nullptr || blocks.empty()) return;
    CLockHolder hold(m_queueLock);
    for (TWriteBlock* block : blocks)
        if (block != nullptr) m_queue.push_back(TRequest{file, block});
    m_wake.Set();
}

size_t CFileWorker::QueuedRequests() {
    CLockHolder hold(m_queueLock);
    return m_queue.size();
}

void CFileWorker::Forget(CFileStream* file) {
    {
        CLockHolder hold(m_queueLock);
        std::erase_if(m_queue, [file](const TRequest& request) { return request.file == file; });
    }
    // The thread takes requests only while holding the batch mutex, so once we hold it the
    // stream is in no batch being carried out, and no longer in the queue.
    std::lock_guard<std::mutex> wait(m_batchMutex);
}

int CFileWorker::Run() {
    for (;;) {
        m_wake.Wait();
        std::lock_guard<std::mutex> batch(m_batchMutex);
        std::vector<TRequest> work;
        {
            CLockHolder hold(m_queueLock);
            if (!m_running.load()) return 0;
            work.swap(m_queue);
        }
        if (!work.empty()) Process(work);
    }
}

void CFileWorker::Process(const std::vector<TRequest>& work) {
    size_t next = 0;
    // A stop skips the rest of the batch: nobody listens for those reports any more.
    while (next < work.size() && m_running.load()) {
        if (work[next].block == nullptr) {
            FlushFile(work[next].file);
            ++next;
        } else {
            const size_t end = GroupEnd(work, next);
            WriteGroup(work, next, end);
            next = end;
        }
        m_loop.Wake();
    }
}

size_t CFileWorker::GroupEnd(const std::vector<TRequest>& work, size_t begin) const {
    size_t end = begin + 1;
    uint64_t bytes = work[begin].block->length;
    while (end < work.size() && end - begin < kMaxGroupBlocks) {
        const TRequest& previous = work[end - 1];
        const TRequest& candidate = work[end];
        if (candidate.block == nullptr || candidate.file != previous.file) break;
        if (candidate.block->offset != previous.block->offset + previous.block->length) break;
        bytes += candidate.block->length;
        if (bytes > kMaxGroupBytes) break;
        ++end;
    }
    return end;
}

void CFileWorker::WriteGroup(const std::vector<TRequest>& work, size_t begin, size_t end) {
    CFileStream* file = work[begin].file;
    std::vector<TByteSlice> slices;
    slices.reserve(end - begin);
    for (size_t i = begin; i < end; ++i)
        slices.push_back(TByteSlice{work[i].block->data.get(), work[i].block->length});
    size_t written = 0;
    const TIoResult result = file->WriteAt(work[begin].block->offset, slices.data(),
                                           slices.size(), written);
    const int32_t error = file->GetError() != 0 ? file->GetError() : EIO;
    m_writeCalls.fetch_add(1);
    m_bytesWritten.fetch_add(written);
    // Blocks wholly inside the written prefix are done; a short write fails the rest.
    size_t covered = 0;
    for (size_t i = begin; i < end; ++i) {
        covered += work[i].block->length;
        if (result == IoDone || covered <= written)
            Report(MSG_WORKER_DONE, file, reinterpret_cast<uintptr_t>(work[i].block));
        else
            Report(MSG_WORKER_FAILED, file, static_cast<uintptr_t>(error));
    }
}

void CFileWorker::FlushFile(CFileStream* file) {
    if (file->Flush() == 0)
        Report(MSG_WORKER_DONE, file, 0);
    else
        Report(MSG_WORKER_FAILED, file,
               static_cast<uintptr_t>(file->GetError() != 0 ? file->GetError() : EIO));
}

void CFileWorker::Report(int code, CFileStream* file, uintptr_t second) {
    m_loop.PostMessageTo(m_ref, code, reinterpret_cast<uintptr_t>(file), second);
}

int CFileWorker::HandleMessage(int code, uintptr_t first, uintptr_t second, bool* handled) {
    *handled = code == MSG_WORKER_DONE || code == MSG_WORKER_FAILED;
    if (!m_running.load()) return 0;  // a report that arrived after Stop
    auto* file = reinterpret_cast<CFileStream*>(first);
    if (code == MSG_WORKER_FAILED)
        WriteFailed.Raise(static_cast<int32_t>(second), file);
    else if (code == MSG_WORKER_DONE && second != 0)
        BlockWritten.Raise(file, reinterpret_cast<TWriteBlock*>(second));
    else if (code == MSG_WORKER_DONE)
        Flushed.Raise(file);
    return 0;
}

}  // namespace orv
