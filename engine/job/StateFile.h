#pragma once
// CStateFile: keeps a download's ".cfg" resume state on disk while it runs. The download
// info is saved when the file is opened (unless a state is already there, as on a resume),
// every 5 seconds through the file worker (so the network thread does not wait for the disk),
// and once more when the file is closed at stop, failure or completion.
//
// Every save replaces the whole file atomically (see StateFileStorage.h): the new content is
// written to a sibling, flushed and renamed over the old file, which therefore stays intact
// when a save fails or the process dies in the middle. The file is created with mode 0600,
// since the request inside it may carry a password and cookies.
//
// Threading: network thread only. Open, SaveNow and Close write synchronously (the first and
// the last save of a download); the periodic saves go through the worker. The worker and the
// download info must outlive this object. A failing periodic save reaches the owner through
// the worker's WriteFailed signal (for the stream GetStream() returns).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ErrorObject.h"
#include "io/EventLoop.h"
#include "io/FileStream.h"
#include "io/Timer.h"
#include "job/DownloadInfo.h"
#include "job/FileWorker.h"

namespace orv {

// A file stream whose every write, made at offset 0, replaces the whole file atomically.
// Open does not create the file; it fails only when something that is not a regular file sits
// at the path (ELOOP for a link, EISDIR for a folder, EINVAL for anything else). Links are
// never followed: a save replaces whatever name sits at the path. Flush has nothing left to do: each write is durable when it returns. Reading is
// not offered (EINVAL).
class CStateFileStream : public CFileStream {
public:
    explicit CStateFileStream(std::string path) : CFileStream(std::move(path), "replace") {}

    TIoResult Open() override;
    void Close() override { m_open = false; }
    TIoResult Write(const void* data, size_t length, size_t& written) override;
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    int Seek(int64_t offset, int origin) override;
    int Flush() override;
    // The current file's size: 0 when there is none yet, -1 when it cannot be found out.
    int64_t GetTotalLength() override;

private:
    bool m_open = false;
    int64_t m_position = 0;
};

class CStateFile : public CErrorObject {
public:
    static constexpr uint32_t kSaveIntervalMs = 5000;

    // path: UTF-8 path of the state file. Subscribes to the worker's BlockWritten, which frees
    // the buffers of periodic saves once written.
    CStateFile(std::string path, CFileWorker& worker, TDownloadInfo& info, CEventLoop& loop);
    // Stops the timer and drops the file without a last save (Close saves).
    ~CStateFile() override;

    // Saves at once unless a non-empty state file is already there, then starts the 5 s save
    // timer. False (GetError: errno) when the file cannot be written; a second Open fails.
    bool Open();
    // Saves synchronously. A periodic save still queued is dropped: this one is newer.
    bool SaveNow();
    // Stops the timer, saves once more (its result ignored) and closes. Safe to repeat.
    void Close();

    bool IsOpen() const { return m_stream != nullptr; }
    const std::string& GetPath() const { return m_path; }
    // The stream the worker's reports name for this file (none while closed).
    CFileStream* GetStream() const { return m_stream.get(); }

private:
    void OnSaveTimer(CTimer* timer);
    void OnBlockWritten(CFileStream* file, TWriteBlock* block);

    TDownloadInfo& m_info;
    std::string m_path;
    CFileWorker& m_worker;
    CEventLoop& m_loop;
    std::unique_ptr<CTimer> m_timer;
    std::unique_ptr<CFileStream> m_stream;
    // Periodic saves handed to the worker and not yet reported written (at most one).
    std::vector<std::unique_ptr<TWriteBlock>> m_inFlight;
};

}  // namespace orv
