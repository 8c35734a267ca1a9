#pragma once
// CUrlTask: the download of one URL, with the parameters it was created with and the last
// values the engine reported. It owns at most one engine task at a time.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "IDownloadEngine.h"
#include "Task.h"

namespace orv {

struct TUrlTaskCreateParameter {
    std::u16string strUrl;
    std::u16string strFileName;  // empty: the name comes from the URL or the server
    std::u16string strSavePath;
    std::u16string strRefer;
    std::u16string strUserName;
    std::u16string strPassword;
    int32_t nConnections = 5;
    std::u16string strCookie;
    std::u16string strRequestData;
    int32_t nHttpMethod = 0;  // 1 POST, otherwise GET

    bool operator==(const TUrlTaskCreateParameter&) const = default;
};

struct TUrlTaskDownloadInfo {
    int32_t nErrorCode = 0;
    std::u16string strFileName;
    std::u16string strTempFilePath;
    std::u16string strStateFilePath;  // resume from this file when it exists
    int64_t nFileSize = -1;
    int64_t nDownloadedSize = 0;

    bool operator==(const TUrlTaskDownloadInfo&) const = default;
};

// What the tasks file keeps of one CUrlTask.
struct TSavedUrlTask {
    int32_t nReserved = 0;
    int32_t nState = 0;
    TUrlTaskCreateParameter createParameter;
    TUrlTaskDownloadInfo downloadInfo;

    bool operator==(const TSavedUrlTask&) const = default;
};

class CUrlTask;

// Whether a download other than `asking` uses the data file at `tempPath` right now.
using TTempFileInUse = std::function<bool(const CUrlTask& asking, std::u16string_view tempPath)>;

// A download killed before the first save of its state file leaves "NAME.tmp" without
// "NAME.cfg": nothing can resume from it, and a new start would take "(1)NAME" around it and
// leave it behind for good. Removes that file when it is the task's own: the name the task
// last had, directly in its own save folder (the data file path it recorded must be that
// one), a regular file (not a link), nothing at all at "NAME.cfg", and no running download
// (of any process) holding its lock on it. Whatever is at "NAME.cfg.new" stays: it may be
// anyone's file, and the engine tells a leftover save of its own from others by its content.
// Returns whether the ".tmp" was removed.
bool RemoveOrphanTempFile(const TUrlTaskCreateParameter& parameter,
                          const TUrlTaskDownloadInfo& info);

class CUrlTask final : public CTask {
public:
    // A new task: DL_STATE_NEW, no engine task, download info at its initial values.
    CUrlTask(IDownloadEngine& engine, const TUrlTaskCreateParameter& parameter);
    // A task read from the tasks file; it has no engine task until started.
    CUrlTask(IDownloadEngine& engine, const TSavedUrlTask& saved);
    ~CUrlTask() override;  // stops and deletes the engine task

    // Deletes the current engine task (waiting for its stop), then resumes from the state
    // file when that file exists, or else removes the task's own orphan data file (see
    // RemoveOrphanTempFile; not while another download uses it) and builds a new engine
    // task; then starts it.
    int32_t Start() override;
    void Stop() override;
    std::u16string GetSavePath() override;
    std::u16string GetFileName() override;  // refreshes the three names
    int64_t GetFileSize() override;
    int64_t GetDownloadedSize() override;
    int64_t GetSpeed() override;  // not cached: 0 without an engine task
    bool IsRunning() override;
    int32_t GetState() override;  // refreshes the error code too when the state is 4
    int32_t GetErrorCode() override;

    // Cached values, without asking the engine.
    const TUrlTaskCreateParameter& CreateParameter() const { return createParameter; }
    const TUrlTaskDownloadInfo& DownloadInfo() const { return downloadInfo; }
    int32_t CachedState() const { return nState; }
    bool HasEngineTask() const { return hTask != nullptr; }
    // Asked before an orphan data file is removed; without it the file counts as unused.
    void SetTempFileInUse(TTempFileInUse check) { m_tempFileInUse = std::move(check); }

    // What the engine knows of the current run, for the details pane; 0, empty or no cell
    // without an engine task (the engine keeps them after a run ends, not across restarts).
    int32_t GetHttpStatus();
    std::u16string GetHttpReason();
    int32_t GetConnectionsInUse();
    int32_t GetProgressMap(uint8_t* cells, int32_t count);

private:
    TEngineTask BuildEngineTask();
    void ReleaseEngineTask();

    IDownloadEngine& m_engine;
    TUrlTaskCreateParameter createParameter;
    TUrlTaskDownloadInfo downloadInfo;
    int32_t nState = 0;
    TEngineTask hTask = nullptr;
    TTempFileInUse m_tempFileInUse;
};

}  // namespace orv
