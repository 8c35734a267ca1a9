#pragma once
// CDataFile: the ".tmp" file a download writes into. It gathers received blocks in memory,
// hands them to the file worker in batches of half the engine-wide buffer size, sorted by
// offset (so neighbours become one gathered write), refuses more data while the buffer size
// is held, flushes the file while blocks arrive (handing off what has gathered by then): the
// first time 1000 ms after the first block, then every 3000 ms. Only after a flush has
// completed does it mark the written sub-blocks in the committed block map of the download
// info. A saved state therefore never claims bytes that are not on disk, and a sub-block is
// marked only once every byte of it has been flushed. The early first flush is what lets a
// download that dies in its first seconds leave a state worth resuming; one that completes
// within the first second is never synced before its end.
//
// States: kClosed, kOpen, kAborting (only inside Abort), kFinishing.
//   kClosed --Open--> kOpen --Finish--> kFinishing --(last flush done)--> Completed;
//   kOpen or kFinishing --Abort--> kClosed.
//
// Finish ends with a sync of the file (the blocks it commits are then on disk), or, when the
// owner asks for none, with a barrier: Completed still follows the last write, but nothing is
// committed by it, so no state saved afterwards claims bytes that may sit in a cache only.
//
// Threading: everything runs on the network thread. The writer threads only use the file and
// the blocks handed to them; their reports arrive through the worker's signals. The worker,
// the download info, the layout and the file system must outlive this object.
//
// Errors: Open failures keep the platform error number in GetError. Write and flush failures
// are reported by the worker's WriteFailed signal, to which the owner subscribes; the data
// file also keeps the code of a failure of its own file in GetError.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Env.h"
#include "core/ErrorObject.h"
#include "io/EventLoop.h"
#include "io/FileStream.h"
#include "io/Signal.h"
#include "io/Timer.h"
#include "job/BlockLayout.h"
#include "job/DownloadInfo.h"
#include "job/FileWorker.h"

namespace orv {

class CDataFile : public CErrorObject {
public:
    enum TState : int { kClosed = 0, kOpen = 1, kAborting = 2, kFinishing = 3 };
    static constexpr uint32_t kFlushIntervalMs = 3000;
    static constexpr uint32_t kFirstFlushMs = 1000;
    // At most this much still in memory when Finish comes is written on the network thread.
    static constexpr int64_t kWriteHereBytes = 512 * 1024;

    // path: UTF-8 path of the data file. Subscribes to the worker's BlockWritten and Flushed.
    // bufferSize: the engine's buffer setting when the download started (bytes).
    // files: where the file is opened.
    CDataFile(std::string path, TDownloadInfo& info, CFileWorker& worker,
              const TBlockLayout& layout, CEventLoop& loop, int64_t bufferSize,
              IFileSystem& files);
    ~CDataFile() override;  // aborts; unsubscribes

    // Opens the file ("ab+": created when missing, content kept; "wb+x": a new file; "rb+":
    // an existing one) and starts the flush timer (its first period kFirstFlushMs). Only a regular file is opened, never
    // through a link. False when not closed, or when the file cannot be opened (GetError:
    // errno; EINVAL for another mode).
    bool Open(const std::string& mode = "ab+");
    // Whether Finish syncs the file (true) or only waits for the last write. Before Finish.
    void SetSyncOnFinish(bool sync) { m_syncOnFinish = sync; }
    // Closes the file at once, dropping every block not yet written; nothing more is marked.
    // Only in kOpen and kFinishing. Safe while the worker runs: it forgets this file first.
    void Abort();
    // False once the bytes held (waiting plus in the worker's hands) reach the buffer size
    // given at construction; the caller then stops reading until Drained. Never
    // false while nothing is held, so no buffer setting can stall a download.
    bool CanAcceptData();
    int64_t GetTotalAccepted() const { return m_totalAccepted; }
    // Takes a block (offset and length inside it). Outside kOpen it is dropped.
    void Write(std::unique_ptr<TWriteBlock> block);
    void Write(int64_t offset, TBlockBuffer data, uint32_t length);
    // Copies length bytes; for callers that cannot hand over their buffer.
    void WriteCopy(int64_t offset, const void* data, uint32_t length);
    // Only in kOpen: hands off what is left and queues a last sync (or barrier, see
    // SetSyncOnFinish); Completed follows when it and every earlier flush have been done.
    void Finish();
    // For a stop or a failure, with the file worker already stopped: writes every block still
    // held in memory, flushes the file and commits it all, so the saved state keeps every byte
    // that arrived. Blocks the calling thread for that one write and flush. Returns false
    // (nothing more committed) when the disk refuses.
    bool SaveProgress();

    int GetState() const { return m_state; }
    const std::string& GetPath() const { return m_path; }
    // Bytes held: waiting for the hand-off, and handed to the worker but not yet written.
    int64_t GetPendingBytes() const { return m_pendingBytes; }
    int64_t GetInFlightBytes() const { return m_inFlightBytes; }

    // Raised once after a refusal, when the written blocks have brought the bytes held down to
    // half the buffer size (or to none): callers that stopped reading may go on. Waking them
    // at the first free byte instead would pause and wake every connection once per block.
    TSignal<CDataFile*> Drained;
    // Raised once, when the flush queued by Finish (and every earlier one) has been done.
    TSignal<CDataFile*> Completed;
    // Raised after a sync has committed newly durable sub-blocks to the download info's map.
    TSignal<CDataFile*> Committed;

private:
    bool ShouldHandOff() const;
    // Moves the waiting blocks in flight, sorted by offset; returns them.
    std::vector<TWriteBlock*> TakePending();
    void HandOff();
    void OnFlushTimer(CTimer* timer);
    void OnBlockWritten(IFile* file, TWriteBlock* block);
    void OnFlushed(IFile* file);
    void OnWriteFailed(int32_t code, IFile* file);
    void QueueFlush();
    void CommitWritten();
    void Commit(int64_t offset, int64_t length);
    void MarkCovered(int64_t offset, int64_t length, int64_t start, int64_t end);
    int64_t BufferSize() const { return m_bufferSize; }
    // The one place the state changes (traced with ORVANTH_TRACE).
    void SetState(int state);

    int m_state = kClosed;
    const int64_t m_bufferSize;
    std::string m_path;
    CFileWorker& m_worker;
    CEventLoop& m_loop;
    IFileSystem& m_files;
    const TBlockLayout& m_layout;
    TDownloadInfo& m_info;

    std::vector<std::unique_ptr<TWriteBlock>> m_pending;
    int64_t m_pendingBytes = 0;
    int64_t m_totalAccepted = 0;
    std::deque<std::unique_ptr<TWriteBlock>> m_inFlight;
    int64_t m_inFlightBytes = 0;
    // Byte ranges (offset, length) written and not yet known to be flushed.
    std::vector<std::pair<int64_t, int64_t>> m_written;
    // Byte ranges known to be on disk, merged: start -> end. Sub-blocks are marked from it.
    std::map<int64_t, int64_t> m_durable;
    int m_pendingFlushes = 0;
    bool m_syncOnFinish = true;
    bool m_flushedOnce = false;  // the first timed flush (after kFirstFlushMs) has been queued
    bool m_refused = false;  // CanAcceptData said no and Drained has not been raised since
    std::unique_ptr<IFile> m_stream;
    std::unique_ptr<CTimer> m_timer;
};

}  // namespace orv
