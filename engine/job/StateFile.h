#pragma once
// CStateFile: keeps a download's ".cfg" resume state on disk while it runs. A state file pays
// for itself only on a download long enough to be interrupted, so nothing is written when it
// is opened: the first save comes with the first tick of the 5 s save timer, or earlier when
// the owner finds the download has bytes worth resuming (SaveSoon). A download that completes
// before either never creates the file; one that crashes before either restarts from zero,
// and no state ever claimed anything. After that the state is saved every 5 seconds through
// the file worker (the network thread does not wait for the disk), and once more when the file
// is closed at stop or failure. A completed download discards it without a last save.
//
// Every save replaces the whole file atomically (see StateFileStorage.h): the new content is
// written to a sibling, made durable and renamed over the old file, which therefore stays
// intact when a save fails or the process dies in the middle. The file is created with mode
// 0600, since the request inside it may carry a password and cookies.
//
// Threading: network thread only. SaveNow and Close write synchronously (a stop's or a
// failure's last save); the other saves go through the worker. The worker, the download info
// and the file system must outlive this object. A failing periodic save reaches the owner
// through the worker's WriteFailed signal (for the file GetStream() returns).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Env.h"
#include "core/ErrorObject.h"
#include "io/EventLoop.h"
#include "io/FileStream.h"
#include "io/Timer.h"
#include "job/DownloadInfo.h"
#include "job/FileWorker.h"

namespace orv {

// The state file as the file worker sees it: a write at offset 0 replaces the whole file
// atomically; a sync has nothing left to do, each write being durable when it returns.
class CStateFileStream final : public IFile {
public:
    CStateFileStream(IFileSystem& files, std::string path)
        : m_files(files), m_path(std::move(path)) {}

    int32_t WriteAt(int64_t offset, const TFileSlice* slices, size_t count,
                    size_t& written) override;
    int32_t Sync() override { return 0; }

private:
    IFileSystem& m_files;
    std::string m_path;
};

class CStateFile : public CErrorObject {
public:
    static constexpr uint32_t kSaveIntervalMs = 5000;

    // path: UTF-8 path of the state file. Subscribes to the worker's BlockWritten, which frees
    // the buffers of queued saves once written.
    CStateFile(std::string path, CFileWorker& worker, TDownloadInfo& info, CEventLoop& loop,
               IFileSystem& files);
    // Stops the timer and drops the file without a last save (Close saves).
    ~CStateFile() override;

    // Starts the 5 s save timer; writes nothing. Fails (GetError: errno) when something
    // that is not a regular file sits at the path (ELOOP a link, EISDIR a folder, EINVAL
    // anything else) or the folder is missing (ENOENT); a second Open fails.
    bool Open() { return OpenChecked(false); }
    // Open for a path the caller has just seen free in a folder that is there (a fresh
    // download that chose its name and created its ".tmp"): nothing is looked at again.
    bool OpenNew() { return OpenChecked(true); }
    // Queues a save with the worker unless one was made or queued already: the download has
    // become worth resuming before the first tick.
    void SaveSoon();
    // Saves synchronously. A queued save still waiting is dropped: this one is newer.
    bool SaveNow();
    // Stops the timer, saves once more (its result ignored) and closes. Safe to repeat.
    void Close();
    // For a completed download: stops the timer and closes without saving. A queued save
    // is dropped (or has been carried out: HasSaved tells whether a file may exist).
    void Discard();

    bool IsOpen() const { return m_stream != nullptr; }
    // Whether a save was made or queued since construction, or the file was there already.
    bool HasSaved() const { return m_saved; }
    const std::string& GetPath() const { return m_path; }
    // The file the worker's reports name for this state file (none while closed).
    IFile* GetStream() const { return m_stream.get(); }

private:
    bool OpenChecked(bool knownAbsent);
    void OnSaveTimer(CTimer* timer);
    void QueueSave();
    void OnBlockWritten(IFile* file, TWriteBlock* block);

    TDownloadInfo& m_info;
    std::string m_path;
    CFileWorker& m_worker;
    CEventLoop& m_loop;
    IFileSystem& m_files;
    std::unique_ptr<CTimer> m_timer;
    std::unique_ptr<IFile> m_stream;
    bool m_saved = false;
    // Saves handed to the worker and not yet reported written (at most one).
    std::vector<std::unique_ptr<TWriteBlock>> m_inFlight;
};

}  // namespace orv
