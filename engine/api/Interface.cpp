// The flat interface: thin wrappers that resolve a handle under the manager lock and hand the
// call to the object. Nothing here throws, and an unknown handle is never dereferenced.

#include "orvanth.h"

#include <signal.h>

#include "api/DownloadManager.h"
#include "api/EngineInstances.h"
#include "core/Env.h"
#include "core/ErrorText.h"
#include "core/GlobalSettings.h"
#include "core/ProxySettings.h"
#include "core/StateChanges.h"
#include "core/Strings.h"
#include "io/SpeedLimiter.h"
#include "job/DownloadTask.h"
#include "job/OutputName.h"
#include "protocols/Url.h"

using namespace orv;

// Ties the public cell codes to the task's own, so GetProgressMap's bytes can be passed to the
// caller without translation.
static_assert(DL_CELL_MISSING == CDownloadTask::kCellMissing &&
              DL_CELL_PARTIAL == CDownloadTask::kCellPartial &&
              DL_CELL_DONE == CDownloadTask::kCellDone &&
              DL_CELL_FETCHING == CDownloadTask::kCellFetching);

namespace {

// A null pointer or a length of zero or less gives an empty string. Otherwise exactly length code
// units are copied, so the caller's text needs no terminator.
std::u16string Wide(const char16_t* text, int32_t length) {
    if (text == nullptr || length <= 0) return {};
    return std::u16string(text, static_cast<size_t>(length));
}

// Runs action(task) under the manager lock when handle is a registered task.
template <typename Result, typename Action>
Result WithTask(void* handle, Result unknown, Action action) {
    // A missing manager (before DlInitialize or after DlCleanup) gives the unknown value without
    // taking any lock.
    CDownloadManager* manager = Manager();
    if (manager == nullptr) return unknown;
    // The lock is held until action returns, so a concurrent DlDeleteTask cannot free the task
    // while the action uses it.
    CLockHolder hold(manager->Lock());
    CDownloadTask* task = manager->Task(handle);
    return task != nullptr ? action(*task) : unknown;
}

// Same as WithTask for requests, for callers that return nothing; an unknown handle does nothing.
template <typename Action>
void WithRequest(void* handle, Action action) {
    CDownloadManager* manager = Manager();
    if (manager == nullptr) return;
    CLockHolder hold(manager->Lock());
    if (CDownloadRequest* request = manager->Request(handle)) action(*request);
}

// A file-size limit (ulimit -f) would kill the whole process at the first write past it;
// ignored, the write fails with EFBIG and only that download fails. A handler the program
// installed itself is left alone.
void IgnoreFileSizeSignal() {
    struct sigaction current {};
    // If the current disposition cannot be read, or is anything but the default, it is left
    // unchanged.
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // An empty mask blocks no other signals while the ignore disposition is in force.
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// The task is built and registered under the lock before its pointer is returned as the handle, so
// any call made with it at once finds it registered.
DlTask NewTask(bool keepStateFile, std::u16string resumePath) {
    CDownloadManager* manager = Manager();
    if (manager == nullptr) return nullptr;
    CLockHolder hold(manager->Lock());
    auto* task = new CDownloadTask(manager->Loop(), keepStateFile, manager->Context());
    // An empty path leaves the task without a resume file.
    if (!resumePath.empty()) task->SetResumeFile(std::move(resumePath));
    manager->AddTask(task);
    return task;
}

}  // namespace

extern "C" {

int32_t DlInitialize(void) {
    IgnoreFileSizeSignal();
    // Also returns 0 when a manager already exists, since CreateManager keeps the existing one.
    return CreateManager() ? 0 : kErrInitialize;
}

int32_t DlCleanup(void) {
    // Always reports 0. Handles still registered are not destroyed, and any later call with them
    // sees no manager.
    DestroyManager();
    return 0;
}

// Any nonzero byte counts as true.
DlTask DlCreateTask(unsigned char keepStateFile) { return NewTask(keepStateFile != 0, {}); }

DlTask DlCreateTaskFromStateFile(const char16_t* path, int32_t length) {
    // A null path or a length of zero or less gives an empty path, so the call then acts like
    // DlCreateTask(1).
    return NewTask(true, Wide(path, length));
}

void DlDeleteTask(DlTask handle) {
    CDownloadManager* manager = Manager();
    if (manager == nullptr) return;
    CLockHolder hold(manager->Lock());
    CDownloadTask* task = manager->Task(handle);
    if (task == nullptr) return;
    // The handle leaves the registry first, so it is unknown to every later call even while a
    // finished task still waits for its batch to be destroyed.
    manager->RemoveTask(task);
    manager->DeleteTask(task);
}

void DlAttachRequest(DlTask task, DlRequest request) {
    CDownloadManager* manager = Manager();
    if (manager == nullptr) return;
    CLockHolder hold(manager->Lock());
    CDownloadTask* t = manager->Task(task);
    CDownloadRequest* r = manager->Request(request);
    // Nothing happens unless both handles are registered.
    if (t != nullptr && r != nullptr) t->AttachRequest(*r);
}

void DlSetTaskSaveFolder(DlTask task, const char16_t* folder, int32_t length) {
    // The comma expression drops whatever the setter returns and yields 0, matching the type of
    // the unknown value. The void wrapper then discards that 0.
    WithTask(task, 0, [&](CDownloadTask& t) { return t.SetSaveFolder(Wide(folder, length)), 0; });
}

void DlSetTaskFileName(DlTask task, const char16_t* name, int32_t length) {
    WithTask(task, 0, [&](CDownloadTask& t) { return t.SetFileName(Wide(name, length)), 0; });
}

void DlSetTaskConnections(DlTask task, int32_t connections) {
    WithTask(task, 0, [&](CDownloadTask& t) { return t.SetConnections(connections), 0; });
}

void DlSetTaskCompleteAtSize(DlTask task, int64_t size) {
    WithTask(task, 0, [&](CDownloadTask& t) { return t.SetCompleteAtSize(size), 0; });
}

void DlStartTask(DlTask task) {
    WithTask(task, 0, [](CDownloadTask& t) { return t.Start(), 0; });
}

void DlStopTask(DlTask task) {
    // Asks the task to stop and returns without waiting; DlWaitAllTasks or the state-change wait
    // observe the end.
    WithTask(task, 0, [](CDownloadTask& t) { return t.Stop(false), 0; });
}

void DlStopAllTasks(void) {
    CDownloadManager* manager = Manager();
    if (manager == nullptr) return;
    CLockHolder hold(manager->Lock());
    // The lock is held for the whole pass, so no task can be created or deleted partway through.
    for (CDownloadTask* task : manager->Tasks()) task->Stop(false);
}

int32_t DlWaitAllTasks(void) {
    // The state-change counter value last seen, passed to every wait in this loop.
    uint32_t seen = 0;
    for (;;) {
        // Read again on each pass, so a DlCleanup made meanwhile ends the wait with 0.
        CDownloadManager* manager = Manager();
        if (manager == nullptr) return 0;
        int active = 0;
        {
            CLockHolder hold(manager->Lock());
            // Only the count is taken under the lock; it is released before waiting so other calls
            // can change task states.
            for (CDownloadTask* task : manager->Tasks()) active += task->IsIdle() ? 0 : 1;
        }
        // Also returns at once when no tasks are registered.
        if (active == 0) return 0;
        // The timeout covers idle states that are not task states (a stop in progress).
        StateChanges().Wait(seen, 200);
    }
}

int32_t DlWaitTaskStateChange(uint32_t* seen, int32_t timeoutMs) {
    // A null counter returns 0 without waiting.
    if (seen == nullptr) return 0;
    return StateChanges().Wait(*seen, timeoutMs) ? 1 : 0;
}

int32_t DlGetTaskState(DlTask task) {
    // An unknown handle gives kStateUnknownHandle; a known task reports the state VisibleState
    // derives from its internal one.
    return WithTask(task, int32_t{kStateUnknownHandle},
                    [](CDownloadTask& t) { return CDownloadTask::VisibleState(t.GetState()); });
}

int32_t DlGetTaskError(DlTask task) {
    return WithTask(task, int32_t{kErrUnknownTask}, [](CDownloadTask& t) { return t.GetError(); });
}

int64_t DlGetTaskFileSize(DlTask task) {
    // -1 marks an unknown handle.
    return WithTask(task, int64_t{-1}, [](CDownloadTask& t) { return t.GetFileSize(); });
}

int64_t DlGetTaskDownloadedSize(DlTask task) {
    return WithTask(task, int64_t{-1}, [](CDownloadTask& t) { return t.GetDownloadedSize(); });
}

int64_t DlGetTaskSpeed(DlTask task) {
    // An unknown handle gives 0, the same value a stalled task reports.
    return WithTask(task, int64_t{0}, [](CDownloadTask& t) { return t.GetSpeed(); });
}

int32_t DlGetTaskFileName(DlTask task, char16_t* buffer, int32_t capacity) {
    // An unknown handle gives 0 and leaves the buffer untouched; otherwise the result is whatever
    // CopyToBuffer returns.
    return WithTask(task, int32_t{0}, [&](CDownloadTask& t) {
        return CopyToBuffer(t.GetFileName(), buffer, capacity);
    });
}

int32_t DlGetTaskTempFilePath(DlTask task, char16_t* buffer, int32_t capacity) {
    return WithTask(task, int32_t{0}, [&](CDownloadTask& t) {
        return CopyToBuffer(t.GetTempFilePath(), buffer, capacity);
    });
}

int32_t DlGetTaskStateFilePath(DlTask task, char16_t* buffer, int32_t capacity) {
    return WithTask(task, int32_t{0}, [&](CDownloadTask& t) {
        return CopyToBuffer(t.GetStateFilePath(), buffer, capacity);
    });
}

int32_t DlGetTaskHttpStatus(DlTask task) {
    return WithTask(task, int32_t{0}, [](CDownloadTask& t) { return t.GetHttpStatus(); });
}

int32_t DlGetTaskHttpReason(DlTask task, char16_t* buffer, int32_t capacity) {
    return WithTask(task, int32_t{0}, [&](CDownloadTask& t) {
        return CopyToBuffer(t.GetHttpReason(), buffer, capacity);
    });
}

int32_t DlGetTaskConnectionsInUse(DlTask task) {
    return WithTask(task, int32_t{0}, [](CDownloadTask& t) { return t.GetConnectionsInUse(); });
}

int32_t DlGetTaskProgressMap(DlTask task, uint8_t* cells, int32_t count) {
    // The cells are written with the DL_CELL_* codes checked at the top of this file.
    return WithTask(task, int32_t{0}, [&](CDownloadTask& t) { return t.GetProgressMap(cells, count); });
}

DlRequest DlCreateRequest(const char16_t* url, int32_t length) {
    CDownloadManager* manager = Manager();
    if (manager == nullptr) return nullptr;
    CLockHolder hold(manager->Lock());
    // The URL is only converted and stored here; nothing checks it until a task uses the request.
    auto* request = new CDownloadRequest;
    request->strUrl = NarrowFromWide(url, length);
    manager->AddRequest(request);
    return request;
}

void DlDeleteRequest(DlRequest handle) {
    CDownloadManager* manager = Manager();
    if (manager == nullptr) return;
    CLockHolder hold(manager->Lock());
    CDownloadRequest* request = manager->Request(handle);
    if (request == nullptr) return;
    manager->RemoveRequest(request);
    // Removed from the registry and freed under the same lock, so no lookup can return it after
    // this point.
    delete request;
}

void DlSetRequestMethod(DlRequest request, int32_t method) {
    // The method is stored exactly as given, with no range check here.
    WithRequest(request, [&](CDownloadRequest& r) { r.nMethod = method; });
}

void DlSetRequestData(DlRequest request, const char16_t* text, int32_t length) {
    WithRequest(request, [&](CDownloadRequest& r) { r.strRequestData = NarrowFromWide(text, length); });
}

void DlSetRequestReferer(DlRequest request, const char16_t* text, int32_t length) {
    WithRequest(request, [&](CDownloadRequest& r) { r.strReferer = NarrowFromWide(text, length); });
}

void DlSetRequestCookie(DlRequest request, const char16_t* text, int32_t length) {
    WithRequest(request, [&](CDownloadRequest& r) { r.strCookie = NarrowFromWide(text, length); });
}

void DlSetRequestUserName(DlRequest request, const char16_t* text, int32_t length) {
    WithRequest(request, [&](CDownloadRequest& r) { r.strUserName = NarrowFromWide(text, length); });
}

void DlSetRequestPassword(DlRequest request, const char16_t* text, int32_t length) {
    WithRequest(request, [&](CDownloadRequest& r) { r.strPassword = NarrowFromWide(text, length); });
}

void DlSetUserAgent(const char16_t* text, int32_t length) {
    // Global settings need no manager, so these calls work before DlInitialize and persist across
    // DlCleanup.
    GlobalSettings().SetUserAgent(NarrowFromWide(text, length));
}

void DlSetFtpUserName(const char16_t* text, int32_t length) {
    GlobalSettings().SetFtpUserName(NarrowFromWide(text, length));
}

void DlSetFtpPassword(const char16_t* text, int32_t length) {
    GlobalSettings().SetFtpPassword(NarrowFromWide(text, length));
}

void DlSetProxy(int32_t type, const char16_t* host, int32_t length, int32_t port) {
    // The proxy is process-wide too and applies to every task's client chain.
    ProxySettings().SetProxy(type, NarrowFromWide(host, length), port);
}

void DlSetProxyAuth(const char16_t* user, int32_t userLength, const char16_t* password,
                    int32_t passwordLength) {
    ProxySettings().SetProxyAuth(NarrowFromWide(user, userLength),
                                 NarrowFromWide(password, passwordLength));
}

void DlSetRetryTimes(int32_t times) { GlobalSettings().SetRetryTimes(times); }
void DlSetRetryInterval(int32_t seconds) { GlobalSettings().SetRetryInterval(seconds); }
void DlSetSpeedLimit(int32_t bytesPerSecond) {
    // Negative limits are ignored and change nothing.
    if (bytesPerSecond < 0) return;
    GlobalSettings().SetSpeedLimit(bytesPerSecond);
    // "No limit" is stored as -1, which as an unsigned number is the largest quota there is.
    SpeedLimiter().SetLimit(static_cast<uint32_t>(GlobalSettings().GetSpeedLimit()));
}
void DlSetBufferSize(int32_t bytes) { GlobalSettings().SetBufferSize(bytes); }
void DlSetLowestSpeedLimit(int32_t bytes, int32_t seconds) {
    GlobalSettings().SetLowestSpeedLimit(bytes, seconds);
}

void DlSetSyncOnComplete(int32_t on) { GlobalSettings().SetSyncOnComplete(on != 0); }

void DlSetCookieFile(const char16_t* path, int32_t length) {
    GlobalSettings().SetCookieFile(NarrowFromWide(path, length));
}

void DlSetTlsOptions(int32_t verify, const char16_t* caFile, int32_t length) {
    GlobalSettings().SetTlsOptions(verify != 0, NarrowFromWide(caFile, length));
}

int32_t DlGetUrlFileName(const char16_t* url, int32_t length, char16_t* buffer,
                         int32_t capacity) {
    // The steps of a fresh download's naming: the URL's offer cleaned as a server's, then
    // the default for none, made safe and fitted as every name not the caller's own.
    std::string name = CleanServerFileName(FileNameFromUrl(NarrowFromWide(url, length)));
    // A URL that yields no name after cleaning gets the default name.
    if (name.empty()) name = kDefaultFileName;
    // The byte limit applies to the narrow form, before it is widened for the caller's buffer.
    return CopyToBuffer(WideFromNarrow(FitFileName(SanitizeFileName(name), kMaxServerNameBytes)),
                        buffer, capacity);
}

int32_t DlIsDataFileInUse(const char16_t* path, int32_t length) {
    // A null or empty path returns 0 without asking the file system.
    if (path == nullptr || length <= 0) return 0;
    return SystemFileSystem().IsLocked(NarrowFromWide(path, length)) ? 1 : 0;
}

int32_t DlGetErrorText(int32_t code, char16_t* buffer, int32_t capacity) {
    // Any code is passed to ErrorText, whether or not it is known.
    return CopyToBuffer(WideFromNarrow(ErrorText(code)), buffer, capacity);
}

}  // extern "C"
