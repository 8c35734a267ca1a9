#pragma once
// CDownloadTask: one download. The interface thread configures it and reads its counters under
// the task lock; everything else happens on the network thread, reached by posted messages.
// The task keeps the parameters, the report, the state and the lock; the work of one start
// belongs to its CDownloadRun, made by the start message and ended by the cleanup. The run
// reaches the task only through IRunOwner and fills the report (TTaskReport) through
// CTaskReport::Update, under the task lock.
//
// States: kStateNew, kStateStartPending, kStateRunning, kStateFinishing, then one of the final
// kStateCompleted, kStateFailed and kStateStopped: a download is repeated with a new task.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/DownloadRequest.h"
#include "core/ErrorObject.h"
#include "core/StateChanges.h"
#include "core/Lock.h"
#include "io/EventLoop.h"
#include "job/EngineContext.h"
#include "orvanth.h"

namespace orv {

class CDownloadRun;

// What callers may read of a download: filled by its run, read under the task lock.
struct TTaskReport {
    CDownloadRequest request;  // as given, or as the state file a resume started from holds
    std::u16string name;
    std::u16string tempPath;
    std::u16string statePath;
    int64_t fileSize = -1;
    int64_t downloadedSize = 0;
    int64_t speed = 0;
    int32_t httpStatus = 0;
    std::u16string httpReason;
    int32_t connectionsInUse = 0;
    // A coarse copy of the block map: the file cut into cellDone.size() equal parts, each
    // with how much of it is done (0 none, 255 all, else some) and how many connections are
    // fetching in it (capped). Kept after the run ends, so a stopped download still shows.
    int64_t cellsFileSize = 0;
    std::vector<uint8_t> cellDone;
    std::vector<uint8_t> cellConnections;
};

// The report and the lock it is read under. Writers change it in one call of Update.
class CTaskReport {
public:
    explicit CTaskReport(CLock& lock) : m_lock(lock) {}
    template <typename Fill>
    void Update(Fill fill) {
        CLockHolder hold(m_lock);
        fill(m_values);
    }
    // Under the lock only (the task's getters hold it).
    const TTaskReport& Locked() const { return m_values; }

private:
    CLock& m_lock;
    TTaskReport m_values;
};

// What a run may do to its task, besides filling its report.
class IRunOwner {
public:
    virtual int32_t State() const = 0;
    virtual void SetState(int32_t state) = 0;
    virtual void SetFailure(int32_t code) = 0;
    // Posts one of the task's messages (MSG_COMPLETE_EMPTY, MSG_START_OVER) to the task.
    virtual void Post(int code) = 0;
    // Ends the run: only from the loop's deferred phase or a message of the task's own.
    virtual void EndRun() = 0;

protected:
    ~IRunOwner() = default;
};

enum TTaskState : int32_t {
    kStateNew = DL_STATE_NEW,
    kStateUnknownHandle = DL_STATE_UNKNOWN_HANDLE,
    kStateRunning = DL_STATE_RUNNING,
    kStateCompleted = DL_STATE_COMPLETED,
    kStateFailed = DL_STATE_FAILED,
    kStateStopped = DL_STATE_STOPPED,
    kStateStartPending = 1001,
    kStateFinishing = 1002,
};

enum TTaskMessage : int {
    MSG_START = 1025,
    MSG_STOP = 1026,  // first argument: CEvent* to set when done, or none
    MSG_COMPLETE_EMPTY = 1028,
    MSG_START_OVER = 1040,
    MSG_RETIRE = 1042,  // first: the std::vector of tasks given to Retire
};

class CDownloadTask : public CErrorObject, public IMessageTarget, private IRunOwner {
public:
    CDownloadTask(CEventLoop& loop, bool keepStateFile, const TEngineContext& context);
    // Stops the task and waits until the network thread has processed the stop, unless Retire
    // did that already; must not run on the network thread.
    ~CDownloadTask() override;
    // Stops every task, ends their runs and releases their message cells in one trip to the
    // network thread; the tasks may then be deleted without another. Not on the network
    // thread.
    static void Retire(CEventLoop& loop, const std::vector<CDownloadTask*>& tasks);

    // Interface thread.
    virtual void Start();
    virtual void Stop(bool wait);
    virtual bool IsIdle();
    virtual int64_t GetFileSize();
    virtual int64_t GetDownloadedSize();
    virtual int64_t GetSpeed();
    virtual void SetResumeFile(std::u16string path);
    virtual std::u16string GetStateFilePath();
    std::u16string GetFileName();
    std::u16string GetTempFilePath();
    // The last status code a connection got from the server (0 while none) and its reason.
    int32_t GetHttpStatus();
    std::u16string GetHttpReason();
    // Connections connecting, waiting for an answer or transferring.
    int32_t GetConnectionsInUse();
    // Fills `count` cells, each a part of the file, with kCell values; returns the count,
    // or 0 while the size is unknown or zero.
    int32_t GetProgressMap(uint8_t* cells, int32_t count);

    // Cell values of GetProgressMap: fetching cells carry their connection count on top.
    static constexpr uint8_t kCellMissing = 0;
    static constexpr uint8_t kCellPartial = 1;
    static constexpr uint8_t kCellDone = 2;
    static constexpr uint8_t kCellFetching = 16;
    static constexpr uint8_t kCellMaxConnections = 15;

    int32_t GetState() const { return m_state.load(); }
    // The states' names, for traces.
    static const char* StateName(int32_t state);
    // The state as callers see it: the engine's own steps of a start and of an ending are
    // still running.
    static int32_t VisibleState(int32_t state) {
        return state == kStateStartPending || state == kStateFinishing ? int32_t{kStateRunning}
                                                                       : state;
    }
    void AttachRequest(const CDownloadRequest& request);
    void SetSaveFolder(std::u16string folder);
    void SetFileName(std::u16string name);
    void SetConnections(int32_t count);
    void SetCompleteAtSize(int64_t size);
    int32_t GetConnections();
    bool KeepsStateFile() const { return m_keepStateFile; }
    CDownloadRequest GetRequest();

    // Network thread.
    int HandleMessage(int code, uintptr_t first, uintptr_t second, bool* handled) override;

private:
    // IRunOwner.
    int32_t State() const override { return m_state.load(); }
    // The one place the state changes (traced with ORVANTH_TRACE). Waiters hear only of
    // changes they can see: each wake-up of a waiting thread costs more than a small
    // download's other work.
    void SetState(int32_t state) override;
    void SetFailure(int32_t code) override { SetError(code); }
    void Post(int code) override;
    // Ends the run, if there is one; only from a message of the task's own.
    void EndRun() override;

    void OnStartMessage();
    void HandleStop(CEvent* done);
    void StopAndRelease();

    CLock m_taskLock;
    CEventLoop& m_loop;
    const TEngineContext& m_context;

    // Parameters (task lock).
    CDownloadRequest m_request;  // as attached; the report shows the one the run works with
    std::u16string m_resumePath;
    std::u16string m_saveFolder;
    std::u16string m_givenName;
    int32_t m_connections = 5;
    int64_t m_completeAtSize = -1;

    CTaskReport m_report{m_taskLock};  // what the getters return (task lock)

    std::atomic<int32_t> m_state{kStateNew};
    TTargetRef* m_ref;
    bool m_keepStateFile;

    std::unique_ptr<CDownloadRun> m_run;  // network thread: from the start to the cleanup
};

}  // namespace orv
