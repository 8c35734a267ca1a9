/*
 * Implements CDlEngine by forwarding each call to the matching Dl function of orvanth.h with its
 * arguments unchanged, apart from converting types at the boundary. A bool becomes 0 or 1, and
 * each u16string_view is passed as its data pointer plus its length in UTF-16 code units as
 * int32_t. Nothing is checked, stored or translated here, so results, error codes and handle
 * handling are those of the flat interface. Calls reach the engine in the order the caller makes
 * them.
 */
#include "DlEngine.h"

#include "orvanth.h"

namespace orv {

namespace {

// Passed beside data(), so the engine gets a pointer and a count rather than a terminated string.
// An empty view gives 0.
int32_t Length(std::u16string_view text) { return static_cast<int32_t>(text.size()); }

}  // namespace

int32_t CDlEngine::Initialize() { return DlInitialize(); }
int32_t CDlEngine::Cleanup() { return DlCleanup(); }

TEngineTask CDlEngine::CreateTask(bool keepStateFile) {
    // The flat interface takes an integer flag, so true maps to 1 and false to 0.
    return DlCreateTask(keepStateFile ? 1 : 0);
}
TEngineTask CDlEngine::CreateTaskFromStateFile(std::u16string_view path) {
    return DlCreateTaskFromStateFile(path.data(), Length(path));
}
void CDlEngine::DeleteTask(TEngineTask task) { DlDeleteTask(task); }
void CDlEngine::AttachRequest(TEngineTask task, TEngineRequest request) {
    DlAttachRequest(task, request);
}
void CDlEngine::SetTaskSaveFolder(TEngineTask task, std::u16string_view folder) {
    DlSetTaskSaveFolder(task, folder.data(), Length(folder));
}
void CDlEngine::SetTaskFileName(TEngineTask task, std::u16string_view name) {
    DlSetTaskFileName(task, name.data(), Length(name));
}
void CDlEngine::SetTaskConnections(TEngineTask task, int32_t connections) {
    DlSetTaskConnections(task, connections);
}
void CDlEngine::StartTask(TEngineTask task) { DlStartTask(task); }
void CDlEngine::StopTask(TEngineTask task) { DlStopTask(task); }
void CDlEngine::StopAllTasks() { DlStopAllTasks(); }
int32_t CDlEngine::WaitAllTasks() { return DlWaitAllTasks(); }

int32_t CDlEngine::GetTaskState(TEngineTask task) { return DlGetTaskState(task); }
int32_t CDlEngine::GetTaskError(TEngineTask task) { return DlGetTaskError(task); }
int64_t CDlEngine::GetTaskFileSize(TEngineTask task) { return DlGetTaskFileSize(task); }
int64_t CDlEngine::GetTaskDownloadedSize(TEngineTask task) {
    return DlGetTaskDownloadedSize(task);
}
int64_t CDlEngine::GetTaskSpeed(TEngineTask task) { return DlGetTaskSpeed(task); }
// The caller owns buffer and states its capacity in char16_t units. The count returned is
// DlGetTaskFileName's own result, untouched.
int32_t CDlEngine::GetTaskFileName(TEngineTask task, char16_t* buffer, int32_t capacity) {
    return DlGetTaskFileName(task, buffer, capacity);
}
int32_t CDlEngine::GetTaskTempFilePath(TEngineTask task, char16_t* buffer, int32_t capacity) {
    return DlGetTaskTempFilePath(task, buffer, capacity);
}
int32_t CDlEngine::GetTaskStateFilePath(TEngineTask task, char16_t* buffer, int32_t capacity) {
    return DlGetTaskStateFilePath(task, buffer, capacity);
}
int32_t CDlEngine::GetTaskHttpStatus(TEngineTask task) { return DlGetTaskHttpStatus(task); }
int32_t CDlEngine::GetTaskHttpReason(TEngineTask task, char16_t* buffer, int32_t capacity) {
    return DlGetTaskHttpReason(task, buffer, capacity);
}
int32_t CDlEngine::GetTaskConnectionsInUse(TEngineTask task) {
    return DlGetTaskConnectionsInUse(task);
}
// The caller supplies the cells array and its size count. Both go through as given, and the result
// comes back unchanged.
int32_t CDlEngine::GetTaskProgressMap(TEngineTask task, uint8_t* cells, int32_t count) {
    return DlGetTaskProgressMap(task, cells, count);
}

TEngineRequest CDlEngine::CreateRequest(std::u16string_view url) {
    return DlCreateRequest(url.data(), Length(url));
}
void CDlEngine::DeleteRequest(TEngineRequest request) { DlDeleteRequest(request); }
void CDlEngine::SetRequestMethod(TEngineRequest request, int32_t method) {
    DlSetRequestMethod(request, method);
}
void CDlEngine::SetRequestData(TEngineRequest request, std::u16string_view text) {
    DlSetRequestData(request, text.data(), Length(text));
}
void CDlEngine::SetRequestReferer(TEngineRequest request, std::u16string_view text) {
    DlSetRequestReferer(request, text.data(), Length(text));
}
void CDlEngine::SetRequestCookie(TEngineRequest request, std::u16string_view text) {
    DlSetRequestCookie(request, text.data(), Length(text));
}
void CDlEngine::SetRequestUserName(TEngineRequest request, std::u16string_view text) {
    DlSetRequestUserName(request, text.data(), Length(text));
}
void CDlEngine::SetRequestPassword(TEngineRequest request, std::u16string_view text) {
    DlSetRequestPassword(request, text.data(), Length(text));
}

void CDlEngine::SetUserAgent(std::u16string_view text) {
    DlSetUserAgent(text.data(), Length(text));
}
void CDlEngine::SetFtpUserName(std::u16string_view text) {
    DlSetFtpUserName(text.data(), Length(text));
}
void CDlEngine::SetFtpPassword(std::u16string_view text) {
    DlSetFtpPassword(text.data(), Length(text));
}
// The host is split into a pointer and a length between the type and the port, matching the
// parameter order of DlSetProxy.
void CDlEngine::SetProxy(int32_t type, std::u16string_view host, int32_t port) {
    DlSetProxy(type, host.data(), Length(host), port);
}
// Four arguments reach the flat call, because user and password are each split into a pointer and
// a length.
void CDlEngine::SetProxyAuth(std::u16string_view user, std::u16string_view password) {
    DlSetProxyAuth(user.data(), Length(user), password.data(), Length(password));
}
void CDlEngine::SetRetryTimes(int32_t times) { DlSetRetryTimes(times); }
void CDlEngine::SetRetryInterval(int32_t seconds) { DlSetRetryInterval(seconds); }
void CDlEngine::SetSpeedLimit(int32_t bytesPerSecond) { DlSetSpeedLimit(bytesPerSecond); }
void CDlEngine::SetBufferSize(int32_t bytes) { DlSetBufferSize(bytes); }

// The same conversion Length performs, written out inline.
void CDlEngine::SetCookieFile(std::u16string_view path) {
    DlSetCookieFile(path.data(), static_cast<int32_t>(path.size()));
}

// verify becomes 0 or 1. An empty caFile passes a length of 0.
void CDlEngine::SetTlsOptions(bool verify, std::u16string_view caFile) {
    DlSetTlsOptions(verify ? 1 : 0, caFile.data(), static_cast<int32_t>(caFile.size()));
}

}  // namespace orv
