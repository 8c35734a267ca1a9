#pragma once
// CDownloadTask: one download. The interface thread configures it and reads its counters under
// the task lock; everything else happens on the network thread, reached by posted messages.
//
// States: 0 new, 1001 start pending, 2 running, 1002 finishing, 3 completed, 4 failed,
// 5 stopped. 3, 4 and 5 are final: a download is repeated with a new task.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <memory>

#include "core/DownloadRequest.h"
#include "core/ErrorObject.h"
#include "core/StateChanges.h"
#include "core/Lock.h"
#include "io/EventLoop.h"
#include "io/Signal.h"
#include "job/BlockLayout.h"
#include "job/RangeChooser.h"
#include "job/TaskSink.h"
#include "orvanth.h"

namespace orv {

class CBlockMap;
class CConnectionManager;
class CDataFile;
class CFileStream;
class CFileWorker;
class COutputName;
class CRangeChooser;
class CRateMeter;
class CStateFile;
class CTimer;
struct TDownloadInfo;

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
    MSG_CLEANUP = 1027,
    MSG_COMPLETE_EMPTY = 1028,
    MSG_START_OVER = 1040,
};

class CDownloadTask : public CErrorObject,
                      public IMessageTarget,
                      public IConnectionFactory,
                      public ITaskSink {
public:
    CDownloadTask(CEventLoop& loop, bool keepStateFile);
    // Stops the task and waits until the network thread has processed the stop; must not run
    // on the network thread.
    ~CDownloadTask() override;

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
    void AttachRequest(const CDownloadRequest& request);
    void SetSaveFolder(std::u16string folder);
    void SetFileName(std::u16string name);
    void SetConnections(int32_t count);
    int32_t GetConnections();
    bool KeepsStateFile() const { return m_keepStateFile; }
    CDownloadRequest GetRequest();
    TSignal<>& ResumeSignal() { return m_resume; }

    // Network thread.
    int HandleMessage(int code, uintptr_t first, uintptr_t second, bool* handled) override;
    std::unique_ptr<CConnection> MakeConnection(CDownloadJob& job) override;
    bool AssignRange(CConnection& connection, std::vector<TByteRange>& out) override;
    bool CanAcceptData() override;
    void OnData(int64_t offset, TBlockBuffer data, uint32_t length) override;
    bool OnSizeKnown(int64_t size) override;
    void OnFileNameHint(const std::string& name) override;
    void OnDataEnd(CConnection& connection) override;
    void OnConnectionFailed(int32_t code, CConnection& connection) override;
    void OnResponseStatus(int32_t status, const std::string& reason) override;

private:
    // The download run (DownloadRun.cpp).
    void OnStartMessage();
    void FreshStart();
    void Resume();
    void StartCommon();
    void StartManager(int64_t knownSize);
    bool OpenDataFile(const char* mode);  // a CPosixFileStream mode
    bool OpenStateFile();
    void StartFileWorker();
    void OnWriteFailed(int32_t code, CFileStream* file);
    void OnDrained(CDataFile*);
    void OnDataFileCompleted(CDataFile*);
    void OnStatisticsTimer(CTimer*);
    void UpdateStatistics();
    // Copies the block map and the connections' ranges, coarsely, for GetProgressMap; with
    // withConnections false the download is over and nothing is in flight.
    void SnapshotProgress(bool withConnections);
    void CompleteEmpty();
    void Complete();
    void CloseStateFile();
    void StopWork();
    void ReleaseWork();
    // Starting over from byte 0 (the server's file changed, or ranges stopped working).
    bool StartsOverFor(int32_t code, CConnection& connection);
    void RequestStartOver(int32_t rangeMode, int32_t code);
    void StartOver();
    // Saves the emptied state, then truncates the ".tmp" file: a crash in between leaves a
    // state that claims nothing, never one that claims bytes of the old version.
    bool ClearDataOnDisk();

    void Fail(int32_t code);
    void RunCleanup();
    void HandleStop(CEvent* done);
    void SetState(int32_t state) {
        if (m_state.exchange(state) != state) NotifyStateChange();
    }

    CLock m_taskLock;
    CEventLoop& m_loop;
    bool m_handingOver = false;  // a stop collects the connections' data: add none meanwhile
    std::vector<TConnectionView> m_otherViews;  // AssignRange's scratch space
    TConnectionView m_selfView;

    // Parameters (task lock).
    CDownloadRequest m_request;
    std::u16string m_resumePath;
    std::u16string m_saveFolder;
    std::u16string m_givenName;
    int32_t m_connections = 5;

    // Reported values (task lock).
    std::u16string m_reportedName;
    std::u16string m_reportedTempPath;
    std::u16string m_reportedStatePath;
    int64_t m_fileSize = -1;
    int64_t m_downloadedSize = 0;
    int64_t m_speed = 0;
    int32_t m_httpStatus = 0;
    std::u16string m_httpReason;
    int32_t m_connectionsInUse = 0;
    // A coarse copy of the block map: the file cut into m_cellDone.size() equal parts, each
    // with how much of it is done (0 none, 255 all, else some) and how many connections are
    // fetching in it (capped). Kept after the run ends, so a stopped download still shows.
    int64_t m_cellsFileSize = 0;
    std::vector<uint8_t> m_cellDone;
    std::vector<uint8_t> m_cellConnections;

    std::atomic<int32_t> m_state{kStateNew};
    TTargetRef* m_ref;
    TSignal<> m_resume;
    bool m_keepStateFile;
    bool m_startOverPending = false;  // connections' reports are ignored until it is done
    int32_t m_startOverMode = 2;      // the range mode the download starts over with
    int32_t m_startOvers = 0;         // in this run
    int32_t m_failuresWithoutData = 0;  // connections reported failed since the last data
    bool m_completedEmpty = false;    // the final file was made directly, with no ".tmp"

    // Working objects of a run (network thread).
    std::unique_ptr<CConnectionManager> m_manager;
    std::unique_ptr<CBlockMap> m_blockMap;  // live: marked as data arrives
    std::unique_ptr<TDownloadInfo> m_info;
    std::unique_ptr<COutputName> m_name;
    std::unique_ptr<CFileWorker> m_worker;
    std::unique_ptr<CStateFile> m_stateFile;
    std::unique_ptr<CDataFile> m_dataFile;
    std::unique_ptr<TBlockLayout> m_layout;
    std::unique_ptr<CRateMeter> m_meter;
    std::unique_ptr<CTimer> m_statsTimer;
    std::unique_ptr<CRangeChooser> m_chooser;
    std::vector<TByteRange> m_missingScratch;  // SnapshotProgress's scratch space
    std::vector<int64_t> m_cellBytesScratch;
    std::vector<uint8_t> m_cellsScratch;
    std::vector<uint8_t> m_connectionsScratch;
};

}  // namespace orv
