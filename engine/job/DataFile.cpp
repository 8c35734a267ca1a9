#include "job/DataFile.h"

#include <algorithm>

#include <cerrno>
#include <iterator>

#include "core/Trace.h"

namespace orv {

void CDataFile::SetState(int state) {
    static const char* const kNames[] = {"Closed", "Open", "Aborting", "Finishing"};
    TraceState("DataFile", this, m_state, state, kNames, std::size(kNames));
    m_state = state;
}

CDataFile::CDataFile(std::string path, TDownloadInfo& info, CFileWorker& worker,
                     const TBlockLayout& layout, CEventLoop& loop, int64_t bufferSize,
                     IFileSystem& files)
    : m_bufferSize(bufferSize), m_path(std::move(path)), m_worker(worker), m_loop(loop),
      m_files(files), m_layout(layout), m_info(info) {
    m_worker.BlockWritten.Subscribe(this, &CDataFile::OnBlockWritten);
    m_worker.Flushed.Subscribe(this, &CDataFile::OnFlushed);
    m_worker.WriteFailed.Subscribe(this, &CDataFile::OnWriteFailed);
}

CDataFile::~CDataFile() {
    Abort();
    TrimBlockBuffers();
    m_worker.BlockWritten.Unsubscribe(this, &CDataFile::OnBlockWritten);
    m_worker.Flushed.Unsubscribe(this, &CDataFile::OnFlushed);
    m_worker.WriteFailed.Unsubscribe(this, &CDataFile::OnWriteFailed);
}

bool CDataFile::Open(const std::string& mode) {
    if (m_state != kClosed) return false;
    TFileOpen how;
    if (mode == "ab+")
        how = TFileOpen::Create;
    else if (mode == "wb+x")
        how = TFileOpen::CreateNew;
    else if (mode == "rb+")
        how = TFileOpen::Existing;
    else {
        SetError(EINVAL);
        return false;
    }
    int32_t error = 0;
    std::unique_ptr<IFile> file = m_files.OpenFile(m_path, how, error);
    if (file == nullptr) {
        SetError(error != 0 ? error : EIO);
        return false;
    }
    m_stream = std::move(file);
    m_durable.clear();
    m_timer = std::make_unique<CTimer>(m_loop);
    m_timer->Fired.Subscribe(this, &CDataFile::OnFlushTimer);
    m_flushedOnce = false;
    m_timer->Start(kFirstFlushMs);
    SetState(kOpen);
    return true;
}

void CDataFile::Abort() {
    if (m_state != kOpen && m_state != kFinishing) return;
    SetState(kAborting);
    // The owner normally stops the worker first; if it still runs, it must let go of the
    // stream and of the blocks before they die.
    m_worker.Forget(m_stream.get());
    m_stream.reset();
    m_timer.reset();
    m_inFlight.clear();
    m_pending.clear();
    m_written.clear();
    m_durable.clear();
    m_pendingBytes = m_inFlightBytes = 0;
    m_pendingFlushes = 0;
    m_refused = false;
    SetState(kClosed);
}

// The worker gets its work in batches of half the buffer: while it writes one, the next one
// gathers, and each batch sorted by offset lets neighbours become one write. Handing off
// every block as soon as the worker holds half the buffer would give it one block at a time
// and wake its thread for each.
bool CDataFile::ShouldHandOff() const {
    if (m_pending.empty()) return false;
    if (m_state == kFinishing) return true;
    return m_state == kOpen && 2 * m_pendingBytes >= BufferSize();
}

std::vector<TWriteBlock*> CDataFile::TakePending() {
    // Sorted by offset, a batch's neighbours sit next to each other in the worker's queue and
    // reach the disk as one gathered write.
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const auto& a, const auto& b) { return a->offset < b->offset; });
    std::vector<TWriteBlock*> batch;
    batch.reserve(m_pending.size());
    for (auto& block : m_pending) {
        batch.push_back(block.get());
        m_inFlightBytes += block->length;
        m_inFlight.push_back(std::move(block));
    }
    m_pending.clear();
    m_pendingBytes = 0;
    return batch;
}

void CDataFile::HandOff() { m_worker.Enqueue(m_stream.get(), TakePending()); }

bool CDataFile::CanAcceptData() {
    if (ShouldHandOff()) HandOff();
    const int64_t held = m_pendingBytes + m_inFlightBytes;
    const bool accept = held == 0 || held < BufferSize();
    if (!accept) m_refused = true;
    return accept;
}

void CDataFile::Write(std::unique_ptr<TWriteBlock> block) {
    if (m_state != kOpen || block == nullptr || block->length == 0 || block->offset < 0) return;
    m_totalAccepted += block->length;
    m_pendingBytes += block->length;
    if (m_timer && !m_timer->IsActive())
        m_timer->Start(m_flushedOnce ? kFlushIntervalMs : kFirstFlushMs);
    m_pending.push_back(std::move(block));
    if (ShouldHandOff()) HandOff();
}

void CDataFile::Write(int64_t offset, TBlockBuffer data, uint32_t length) {
    Write(TWriteBlock::Adopt(offset, std::move(data), length));
}

void CDataFile::WriteCopy(int64_t offset, const void* data, uint32_t length) {
    if (m_state != kOpen) return;
    Write(TWriteBlock::Copy(offset, data, length));
}

void CDataFile::Finish() {
    if (m_state != kOpen) return;
    SetState(kFinishing);
    // A small download usually ends with all of it still here: written on this thread it
    // costs one write, where a writer would cost two thread wake-ups. A sync stays with the
    // writers, as does anything that would keep this thread long.
    const bool writeHere = !m_syncOnFinish && m_inFlight.empty() && m_pendingFlushes == 0 &&
                           m_pendingBytes <= kWriteHereBytes;
    const std::vector<TWriteBlock*> batch = TakePending();
    ++m_pendingFlushes;
    if (writeHere && m_worker.RunHere(m_stream.get(), batch)) return;
    if (!batch.empty()) m_worker.Enqueue(m_stream.get(), batch);
    if (m_syncOnFinish)
        m_worker.Enqueue(m_stream.get(), nullptr);
    else
        m_worker.EnqueueBarrier(m_stream.get());
}

bool CDataFile::SaveProgress() {
    if ((m_state != kOpen && m_state != kFinishing) || !m_stream) return false;
    // Blocks in flight may or may not have reached the file before the worker stopped:
    // writing them again puts the same bytes in the same place.
    std::vector<const TWriteBlock*> held;
    for (const auto& block : m_inFlight) held.push_back(block.get());
    for (const auto& block : m_pending) held.push_back(block.get());
    for (const TWriteBlock* block : held) {
        TFileSlice slice{block->data.get(), block->length};
        size_t written = 0;
        if (m_stream->WriteAt(block->offset, &slice, 1, written) != 0 ||
            written != block->length)
            return false;
    }
    if (m_stream->Sync() != 0) return false;
    for (const TWriteBlock* block : held) m_written.emplace_back(block->offset, block->length);
    CommitWritten();
    return true;
}

void CDataFile::QueueFlush() {
    m_worker.Enqueue(m_stream.get(), nullptr);
    ++m_pendingFlushes;
}

void CDataFile::OnFlushTimer(CTimer* timer) {
    // Nothing arrived since the last flush (every connection waits out a retry, say): there
    // is nothing to sync, and the timer rests until the next block.
    if (m_pending.empty() && m_inFlight.empty() && m_written.empty()) {
        timer->Stop();
        return;
    }
    // Bytes that trickle in too slowly to reach the hand-off mark still get to disk, and so
    // into the resume state, within two flush periods.
    if (!m_pending.empty()) HandOff();
    QueueFlush();
    if (!m_flushedOnce) {
        // The first flush comes early, so a crash in the first seconds finds a state to
        // resume from; after it the period is the usual one.
        m_flushedOnce = true;
        timer->Stop();
        timer->Start(kFlushIntervalMs);
    }
}

void CDataFile::OnBlockWritten(IFile* file, TWriteBlock* block) {
    if (file == nullptr || file != m_stream.get()) return;
    // Confirmations come in hand-off order, so the block is normally the first one.
    auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                           [block](const auto& held) { return held.get() == block; });
    if (it == m_inFlight.end()) return;
    m_written.emplace_back(block->offset, int64_t{block->length});
    m_inFlightBytes -= block->length;
    m_inFlight.erase(it);
    if (ShouldHandOff()) HandOff();
    const int64_t held = m_pendingBytes + m_inFlightBytes;
    if (m_refused && (held == 0 || 2 * held <= BufferSize())) {
        m_refused = false;
        Drained.Raise(this);
    }
}

void CDataFile::OnFlushed(IFile* file) {
    if (file == nullptr || file != m_stream.get()) return;
    // The last report while finishing answers Finish's request: a barrier proves nothing
    // durable, so only a sync commits.
    const bool barrier = m_state == kFinishing && m_pendingFlushes == 1 && !m_syncOnFinish;
    if (!barrier) {
        // Every block confirmed before this report was written before the sync began.
        const bool any = !m_written.empty();
        CommitWritten();
        if (any) Committed.Raise(this);
    }
    if (--m_pendingFlushes == 0 && m_state == kFinishing) Completed.Raise(this);
}

void CDataFile::OnWriteFailed(int32_t code, IFile* file) {
    if (file != nullptr && file == m_stream.get()) SetError(code);
}

void CDataFile::CommitWritten() {
    if (m_layout.IsSizeKnown() && m_info.blockMap != nullptr) {
        for (const auto& [offset, length] : m_written) Commit(offset, length);
    }
    m_written.clear();
}

// Adds a flushed range to the durable ranges and marks the sub-blocks it completes.
void CDataFile::Commit(int64_t offset, int64_t length) {
    int64_t start = offset;
    int64_t end = offset + length;
    auto it = m_durable.upper_bound(start);
    if (it != m_durable.begin()) {
        auto before = std::prev(it);
        if (before->second >= start) {
            start = before->first;
            end = std::max(end, before->second);
            it = m_durable.erase(before);
        }
    }
    while (it != m_durable.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = m_durable.erase(it);
    }
    m_durable.emplace(start, end);
    MarkCovered(offset, length, start, end);
}

// Marks each sub-block touched by [offset, offset + length) that lies wholly in [start, end).
void CDataFile::MarkCovered(int64_t offset, int64_t length, int64_t start, int64_t end) {
    m_layout.ForEachSubBlock(offset, length, [&](TSubBlockIndex index, TByteRange range) {
        if (range.start >= start && range.start + range.length <= end)
            m_info.blockMap->MarkSubBlock(index.block, index.subBlock);
    });
}

}  // namespace orv
