/*
 * Ties a download's caller-side state to the network thread that does the work. Callers set
 * parameters and read the report under m_taskLock, while the state is an atomic that the idle
 * check reads without the lock. Start only posts MSG_START; its handler copies the parameters,
 * still under the lock, into a CDownloadRun and begins it. Stops, retirement, empty completion and
 * start-overs all arrive as loop messages, so the run is created, driven and destroyed only in
 * HandleMessage. The destructor or Retire releases the message target once, synchronously on the
 * loop.
 */
#include "job/DownloadTask.h"

#include <algorithm>

#include "core/Trace.h"
#include "job/DownloadRun.h"

namespace orv {

// m_ref is the loop's message target for this task; it stays set until StopAndRelease releases it,
// and later messages depend on it.
CDownloadTask::CDownloadTask(CEventLoop& loop, bool keepStateFile, const TEngineContext& context)
    : m_loop(loop), m_context(context), m_ref(loop.NewTargetRef(this)),
      m_keepStateFile(keepStateFile) {}

// One trip to the network thread stops the task, ends its run and releases its message cell,
// unless a batch retired it already.
CDownloadTask::~CDownloadTask() {
    if (m_ref != nullptr) Retire(m_loop, {this});
}

const char* CDownloadTask::StateName(int32_t state) {
    switch (state) {
        case kStateNew: return "New";
        case kStateUnknownHandle: return "UnknownHandle";
        case kStateRunning: return "Running";
        case kStateCompleted: return "Completed";
        case kStateFailed: return "Failed";
        case kStateStopped: return "Stopped";
        case kStateStartPending: return "StartPending";
        case kStateFinishing: return "Finishing";
        default: return "?";
    }
}

void CDownloadTask::SetState(int32_t state) {
    // The exchange returns the previous state, so the trace and the notification compare the old
    // state with the new one without a second read.
    const int32_t old = m_state.exchange(state);
    if (TraceEnabled() && old != state) {
        const char* const names[] = {StateName(old), StateName(state)};
        TraceState("Task", this, 0, 1, names, 2);
    }
    // Observers are notified only when the visible state differs, so internal moves that map to
    // the same visible state stay silent.
    if (VisibleState(old) != VisibleState(state) && m_context.stateChanges)
        m_context.stateChanges->Notify();
}

void CDownloadTask::Start() {
    CLockHolder hold(m_taskLock);
    // Only a new task starts; a second Start, or a Start after a stop or an end, does nothing.
    if (m_state.load() != kStateNew) return;
    SetState(kStateStartPending);
    m_loop.PostMessageTo(m_ref, MSG_START, 0, 0);
    m_loop.Wake();
}

void CDownloadTask::Stop(bool wait) {
    // Returns before the stop is handled; the caller cannot rely on the run being gone.
    if (!wait) {
        m_loop.PostMessageTo(m_ref, MSG_STOP, 0, 0);
        m_loop.Wake();
        return;
    }
    // A synchronous call travels in the same queue as the posted messages, so it is handled
    // after a start posted before it; with no loop thread running it runs right here.
    TLoopCall call;
    call.target = this;
    call.code = MSG_STOP;
    m_loop.CallOnLoop(call);
}

bool CDownloadTask::IsIdle() {
    // Unlocked read: StartPending, Running, Finishing and UnknownHandle all count as busy.
    const int32_t state = m_state.load();
    return state == kStateNew || state == kStateCompleted || state == kStateFailed ||
           state == kStateStopped;
}

int64_t CDownloadTask::GetFileSize() {
    CLockHolder hold(m_taskLock);
    return m_report.Locked().fileSize;
}

int64_t CDownloadTask::GetDownloadedSize() {
    CLockHolder hold(m_taskLock);
    return m_report.Locked().downloadedSize;
}

int64_t CDownloadTask::GetSpeed() {
    CLockHolder hold(m_taskLock);
    return m_report.Locked().speed;
}

void CDownloadTask::SetResumeFile(std::u16string path) {
    CLockHolder hold(m_taskLock);
    m_resumePath = std::move(path);
}

std::u16string CDownloadTask::GetStateFilePath() {
    CLockHolder hold(m_taskLock);
    return m_report.Locked().statePath;
}

std::u16string CDownloadTask::GetFileName() {
    CLockHolder hold(m_taskLock);
    return m_report.Locked().name;
}

std::u16string CDownloadTask::GetTempFilePath() {
    CLockHolder hold(m_taskLock);
    return m_report.Locked().tempPath;
}

int32_t CDownloadTask::GetHttpStatus() {
    CLockHolder hold(m_taskLock);
    return m_report.Locked().httpStatus;
}

std::u16string CDownloadTask::GetHttpReason() {
    CLockHolder hold(m_taskLock);
    return m_report.Locked().httpReason;
}

int32_t CDownloadTask::GetConnectionsInUse() {
    CLockHolder hold(m_taskLock);
    return m_report.Locked().connectionsInUse;
}

// Each cell takes the parts of the copy it covers (several, or a share of one when more cells
// are asked for than the copy has): in flight when a connection fetches in any of them, done
// when all are done, not started when none has a byte.
int32_t CDownloadTask::GetProgressMap(uint8_t* cells, int32_t count) {
    if (cells == nullptr || count <= 0) return 0;
    CLockHolder hold(m_taskLock);
    const TTaskReport& report = m_report.Locked();
    // A completed non-empty file shows every cell done, whatever the last copy held.
    if (m_state.load() == kStateCompleted && report.fileSize > 0) {
        std::fill(cells, cells + count, kCellDone);
        return count;
    }
    const int64_t parts = static_cast<int64_t>(report.cellDone.size());
    // Before the run has published a copy, no cell is written and 0 is returned.
    if (report.cellsFileSize <= 0 || parts == 0) return 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t first = i * parts / count;
        // With 10 parts and 4 cells, the cells take parts 0–1, 2–4, 5–6 and 7–9; with 10 parts and
        // 20 cells, cells 0 and 1 both get part 0, since the max keeps at least one part.
        const int64_t end = std::max(first + 1, (i + 1) * parts / count);
        uint8_t connections = 0;
        bool all = true, none = true;
        for (int64_t p = first; p < end; ++p) {
            connections = std::max(connections, report.cellConnections[p]);
            all = all && report.cellDone[p] == 255;
            none = none && report.cellDone[p] == 0;
        }
        cells[i] = connections > 0 ? static_cast<uint8_t>(kCellFetching + connections)
                   : all           ? kCellDone
                   : none          ? kCellMissing
                                   : kCellPartial;
    }
    return count;
}

void CDownloadTask::AttachRequest(const CDownloadRequest& request) {
    // Both copies change inside one Update: m_request feeds the next start, and report.request is
    // what GetRequest returns.
    m_report.Update([&](TTaskReport& report) {
        m_request = request;
        report.request = request;
    });
}

void CDownloadTask::SetSaveFolder(std::u16string folder) {
    CLockHolder hold(m_taskLock);
    m_saveFolder = std::move(folder);
}

void CDownloadTask::SetFileName(std::u16string name) {
    CLockHolder hold(m_taskLock);
    m_givenName = std::move(name);
}

void CDownloadTask::SetConnections(int32_t count) {
    CLockHolder hold(m_taskLock);
    m_connections = count;
}

void CDownloadTask::SetCompleteAtSize(int64_t size) {
    CLockHolder hold(m_taskLock);
    // Every negative size becomes -1, the "not asked" value of completeAtSize.
    m_completeAtSize = size < 0 ? -1 : size;
}

int32_t CDownloadTask::GetConnections() {
    CLockHolder hold(m_taskLock);
    return m_connections;
}

CDownloadRequest CDownloadTask::GetRequest() {
    CLockHolder hold(m_taskLock);
    return m_report.Locked().request;
}

int CDownloadTask::HandleMessage(int code, uintptr_t first, uintptr_t, bool* handled) {
    *handled = true;
    switch (code) {
        case MSG_START: {
            CLockHolder hold(m_taskLock);
            // Only a start that is still pending builds a run; if the state moved on before the
            // message arrived, the message is dropped.
            if (m_state.load() == kStateStartPending) OnStartMessage();
            return 0;
        }
        case MSG_STOP:
            HandleStop(reinterpret_cast<CEvent*>(first));
            return 0;
        case MSG_RETIRE:
            // The vector lives on Retire's caller's stack; this works because CallOnLoop returns
            // only after the handler has run.
            for (CDownloadTask* task : *reinterpret_cast<const std::vector<CDownloadTask*>*>(first))
                task->StopAndRelease();
            return 0;
        case MSG_COMPLETE_EMPTY:
            // Acted on only while finishing with a run, so a stop that came first turns this
            // message into a no-op.
            if (m_state.load() == kStateFinishing && m_run) m_run->CompleteEmpty();
            return 0;
        case MSG_START_OVER:
            // The run is asked again, so a start-over request overtaken by a stop or a completion
            // does nothing.
            if (m_state.load() == kStateRunning && m_run && m_run->StartOverPending())
                m_run->StartOver();
            return 0;
        default:
            *handled = false;
            return 0;
    }
}

void CDownloadTask::OnStartMessage() {
    TRunParameters parameters;
    parameters.request = m_request;
    parameters.resumePath = m_resumePath;
    parameters.saveFolder = m_saveFolder;
    parameters.givenName = m_givenName;
    parameters.connections = m_connections;
    parameters.keepStateFile = m_keepStateFile;
    parameters.completeAtSize = m_completeAtSize;
    // The run reaches the task only through IRunOwner.
    IRunOwner& owner = *this;  // the run sees no more of the task than this
    m_run = std::make_unique<CDownloadRun>(owner, m_report, m_loop, m_context,
                                           std::move(parameters));
    m_run->Begin();
}

void CDownloadTask::HandleStop(CEvent* done) {
    const int32_t state = m_state.load();
    if (state == kStateNew) {
        SetState(kStateStopped);
    } else if (state != kStateCompleted && state != kStateFailed && state != kStateStopped) {
        if (m_run) m_run->Stop();
        SetState(kStateStopped);
    }
    // A final state's cleanup message may still be queued: the run ends here, on the network
    // thread, before a waiting caller may destroy the task.
    EndRun();
    if (done != nullptr) done->Set();
}

void CDownloadTask::EndRun() { m_run.reset(); }

void CDownloadTask::StopAndRelease() {
    // A null m_ref means the task was already retired, so a second release, for example from the
    // destructor after a batch, is skipped.
    if (m_ref == nullptr) return;
    HandleStop(nullptr);
    m_loop.ReleaseTargetRef(m_ref);
    m_ref = nullptr;
}

void CDownloadTask::Retire(CEventLoop& loop, const std::vector<CDownloadTask*>& tasks) {
    if (tasks.empty()) return;
    TLoopCall call;
    // The first task only carries the message; its handler stops and releases every task in the
    // batch, itself included.
    call.target = tasks.front();
    call.code = MSG_RETIRE;
    call.first = reinterpret_cast<uintptr_t>(&tasks);
    loop.CallOnLoop(call);
}

void CDownloadTask::Post(int code) {
    // Posted like Start's message and followed by Wake, so the loop handles it without waiting for
    // other activity.
    m_loop.PostMessageTo(m_ref, code, 0, 0);
    m_loop.Wake();
}

}  // namespace orv
