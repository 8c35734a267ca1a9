#pragma once
// CDownloadRun: the network-thread working set of one start of a download. The task creates it
// when its start message arrives and destroys it in its cleanup; everything that exists only
// while the download runs (connections, block map, data and state files, the file worker,
// timers, meters, the output name, the range chooser) belongs to it, and only it looks at
// whether each of them exists yet.
//
// It reads the task's parameters once, at its start; it reaches the task only through
// IRunOwner (state, failure, messages, its own end) and fills the task's report through
// Publish, under the task lock. What the download knows of its file is its CDownloadFacts.
// A fresh start learns the size, name and file from the first answers; a resume starts from
// a state file. The connections report through ITaskSink.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/DownloadRequest.h"
#include "io/BlockBuffer.h"
#include "io/Signal.h"
#include "job/ByteRange.h"
#include "job/EngineContext.h"
#include "job/RangeChooser.h"
#include "job/DownloadTask.h"
#include "job/RangeMode.h"
#include "job/TaskSink.h"

namespace orv {

class CBlockMap;
class CConnectionManager;
class CDataFile;
class IBodySink;
class CDownloadFacts;
class CEventLoop;
class IFile;
class IFileLock;
class CFileWorker;
class COutputName;
class CRateMeter;
class CStateFile;
class CTimer;

// The task's parameters as a run starts with them.
struct TRunParameters {
    CDownloadRequest request;
    std::u16string resumePath;  // a state file to resume from, or empty for a fresh start
    std::u16string saveFolder;
    std::u16string givenName;
    int32_t connections = 5;
    bool keepStateFile = true;
    // The caller found the file of the given name complete at this size (-1: not asked).
    int64_t completeAtSize = -1;
};

class CDownloadRun final : public ITaskSink, public IConnectionFactory {
public:
    CDownloadRun(IRunOwner& owner, CTaskReport& report, CEventLoop& loop,
                 const TEngineContext& context, TRunParameters parameters);
    ~CDownloadRun();
    CDownloadRun(const CDownloadRun&) = delete;
    CDownloadRun& operator=(const CDownloadRun&) = delete;

    // The start message: a fresh start or a resume.
    void Begin();
    // A stop: what the connections hold goes to the disk, then nothing more is written.
    void Stop();
    // The body was empty: the final file is made directly. Or the file was found complete
    // (completeAtSize): it is kept as it is.
    void CompleteEmpty();
    bool StartOverPending() const { return m_startOverPending; }
    // The start over asked for from inside a connection's report.
    void StartOver();

    // ITaskSink, IConnectionFactory.
    std::unique_ptr<CConnection> MakeConnection(CDownloadJob& job) override;
    bool AssignRange(CConnection& connection, std::vector<TByteRange>& out) override;
    bool CanAcceptData() override;
    void OnData(int64_t offset, TBlockBuffer data, uint32_t length) override;
    bool OnSizeKnown(int64_t size) override;
    void OnFileNameHint(const std::string& name) override;
    void OnDataEnd(CConnection& connection) override;
    void OnConnectionFailed(int32_t code, CConnection& connection) override;
    void OnResponseStatus(int32_t status, const std::string& reason) override;
    int64_t FreeStretchEnd(const CConnection& connection, int64_t offset) override;
    bool OthersTransferring(const CConnection& connection) override;

private:
    bool Running() const;
    // The one way the run writes what the task's callers read: fill(TTaskReport&) runs under
    // the task lock.
    template <typename Fill>
    void Publish(Fill fill) {
        m_report.Update(fill);
    }
    COutputName& Name() const;
    std::string ShownFileName() const;  // the name, or the default one while none is known
    void FreshStart();
    void Resume();
    // What a start finds on disk and opens before its connections: nothing (a fresh start
    // makes its files with the first bytes, a start over before any), the ".tmp" and the
    // state file, the ".tmp" alone (a download that kept no state file starts over), or the
    // state file and the ".tmp" emptied (a resume that starts over).
    enum class TOnDisk { Nothing, Reopen, ReopenWithoutState, Clear };
    // The one builder of a start's parts: fresh start, resume and start over all end here.
    // False when opening a file failed the run.
    bool Build(TOnDisk onDisk);
    void StartCommon();
    void StartManager();
    bool OpenDataFile(const char* mode);  // a CPosixFileStream mode; fails the run if not
    int32_t TryOpenDataFile(const char* mode);  // 0 or the error, the run left running
    // knownAbsent: opened with CStateFile::OpenNew instead of Open.
    bool OpenStateFile(bool knownAbsent = false);
    // Takes the ".tmp" for this run (see m_tempLock); fails the run when it cannot, with
    // kErrFileInUse when another download holds it.
    bool LockTempFile();
    void StartFileWorker();
    void OnWriteFailed(int32_t code, IFile* file);
    void OnDrained(CDataFile*);
    // Newly durable bytes: once they are worth resuming, the state file is written.
    void OnCommitted(CDataFile*);
    void OnDataFileCompleted(CDataFile*);
    // A download whose whole body came in its first hand-over, before any file was made (most
    // small files): the name is claimed, the bytes written and the file moved to its final
    // name right here, by the same steps as through a data file, but without one, its timer
    // and its reports. False, with nothing done, when the download does not qualify.
    bool WriteWholeFile(int64_t offset, const TBlockBuffer& data, uint32_t length);
    void OnStatisticsTimer(CTimer*);
    void UpdateStatistics();
    // Copies the block map and the connections' ranges, coarsely, for the task's progress
    // map; with withConnections false the download is over and nothing is in flight.
    void SnapshotProgress(bool withConnections);
    void ShowNamesLocked(TTaskReport& report);  // inside Publish
    void PublishNames();
    void Complete();
    void CloseStateFile();
    void StopWork();
    // Ends the connections from inside one of their reports: stopped now, destroyed after
    // the dispatch.
    void EndConnections();
    // Starting over from byte 0 (the server's file changed, or ranges stopped working).
    bool StartsOverFor(int32_t code, CConnection& connection);
    void RequestStartOver(TRangeMode rangeMode, int32_t code);
    // Saves the emptied state, then truncates the ".tmp" file: a crash in between leaves a
    // state that claims nothing, never one that claims bytes of the old version.
    bool ClearDataOnDisk();
    void Fail(int32_t code);
    // The final states: the task is told, and its cleanup will end this run.
    void Finish(int32_t state);
    void SetState(int32_t state);

    IRunOwner& m_owner;
    CTaskReport& m_report;
    CEventLoop& m_loop;
    const TEngineContext& m_context;
    // Its request moves into the facts, the run's one copy of it.
    TRunParameters m_parameters;
    std::unique_ptr<CDownloadFacts> m_facts;  // size, version, ranges, request, name, progress
    // Raised when the disk side takes data again; connections waiting for it go on.
    TSignal<> m_resume;

    bool m_handingOver = false;  // a stop collects the connections' data: add none meanwhile
    bool m_startOverPending = false;  // connections' reports are ignored until it is done
    TRangeMode m_startOverMode = TRangeMode::Unknown;  // the mode the download starts over with
    int32_t m_startOvers = 0;
    int32_t m_failuresWithoutData = 0;  // connections reported failed since the last data
    // The server's size is completeAtSize: the file there is the download, nothing is fetched.
    bool m_foundComplete = false;
    bool m_syncOnComplete = false;      // the setting when the file worker started

    std::unique_ptr<CConnectionManager> m_manager;
    std::unique_ptr<CFileWorker> m_worker;
    std::unique_ptr<CStateFile> m_stateFile;
    // Held from the moment the ".tmp" is this run's until the run ends: another download of
    // the same name (a second process, or another task) is refused at once instead of
    // writing the same files.
    std::unique_ptr<IFileLock> m_tempLock;
    std::unique_ptr<CDataFile> m_dataFile;
    // The way the bytes reach their final name, chosen once: the data file's, a whole small
    // file's (named or unnamed) or an empty file's. None until the first bytes or the end.
    std::unique_ptr<IBodySink> m_sink;
    std::unique_ptr<CRateMeter> m_meter;
    std::unique_ptr<CTimer> m_statsTimer;
    std::unique_ptr<CRangeChooser> m_chooser;

    std::vector<TConnectionView> m_otherViews;  // AssignRange's scratch space
    TConnectionView m_selfView;
    std::vector<TByteRange> m_missingScratch;  // SnapshotProgress's scratch space
    uint32_t m_shownNames = ~0u;               // the names' Version last shown
    bool m_shownWithState = false;
    int32_t m_connectionsInUse = 0;  // as last published
    std::vector<int64_t> m_cellBytesScratch;
    std::vector<uint8_t> m_cellsScratch;
    std::vector<uint8_t> m_connectionsScratch;
};

}  // namespace orv
