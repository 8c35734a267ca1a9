/*
 * Declares CDlEngine, the production IDownloadEngine, whose every override passes straight to a
 * flat Dl function. It is final and has no data members, so an instance carries no state of its
 * own. Any number of instances drive the same engine through the same global functions. Tests
 * substitute a different IDownloadEngine instead of deriving from this class.
 */
#pragma once
// CDlEngine: IDownloadEngine over the engine's flat Dl interface, one call per function.
#include "IDownloadEngine.h"

namespace orv {

// The groups follow IDownloadEngine: engine lifetime, task control, task queries, request setup,
// then settings that take no handle.
class CDlEngine final : public IDownloadEngine {
public:
    // Both return the Dl result as an int32_t without interpreting it.
    int32_t Initialize() override;
    int32_t Cleanup() override;

    // keepStateFile is passed on as 0 or 1.
    TEngineTask CreateTask(bool keepStateFile) override;
    TEngineTask CreateTaskFromStateFile(std::u16string_view path) override;
    void DeleteTask(TEngineTask task) override;
    void AttachRequest(TEngineTask task, TEngineRequest request) override;
    void SetTaskSaveFolder(TEngineTask task, std::u16string_view folder) override;
    void SetTaskFileName(TEngineTask task, std::u16string_view name) override;
    void SetTaskConnections(TEngineTask task, int32_t connections) override;
    void StartTask(TEngineTask task) override;
    void StopTask(TEngineTask task) override;
    void StopAllTasks() override;
    int32_t WaitAllTasks() override;

    int32_t GetTaskState(TEngineTask task) override;
    int32_t GetTaskError(TEngineTask task) override;
    int64_t GetTaskFileSize(TEngineTask task) override;
    int64_t GetTaskDownloadedSize(TEngineTask task) override;
    int64_t GetTaskSpeed(TEngineTask task) override;
    // Each buffer getter takes a caller-owned char16_t array and its capacity in code units, not
    // bytes.
    int32_t GetTaskFileName(TEngineTask task, char16_t* buffer, int32_t capacity) override;
    int32_t GetTaskTempFilePath(TEngineTask task, char16_t* buffer, int32_t capacity) override;
    int32_t GetTaskStateFilePath(TEngineTask task, char16_t* buffer, int32_t capacity) override;
    int32_t GetTaskHttpStatus(TEngineTask task) override;
    int32_t GetTaskHttpReason(TEngineTask task, char16_t* buffer, int32_t capacity) override;
    int32_t GetTaskConnectionsInUse(TEngineTask task) override;
    int32_t GetTaskProgressMap(TEngineTask task, uint8_t* cells, int32_t count) override;

    TEngineRequest CreateRequest(std::u16string_view url) override;
    void DeleteRequest(TEngineRequest request) override;
    void SetRequestMethod(TEngineRequest request, int32_t method) override;
    void SetRequestData(TEngineRequest request, std::u16string_view text) override;
    void SetRequestReferer(TEngineRequest request, std::u16string_view text) override;
    void SetRequestCookie(TEngineRequest request, std::u16string_view text) override;
    void SetRequestUserName(TEngineRequest request, std::u16string_view text) override;
    void SetRequestPassword(TEngineRequest request, std::u16string_view text) override;

    void SetUserAgent(std::u16string_view text) override;
    void SetFtpUserName(std::u16string_view text) override;
    void SetFtpPassword(std::u16string_view text) override;
    void SetProxy(int32_t type, std::u16string_view host, int32_t port) override;
    void SetProxyAuth(std::u16string_view user, std::u16string_view password) override;
    void SetRetryTimes(int32_t times) override;
    void SetRetryInterval(int32_t seconds) override;
    void SetSpeedLimit(int32_t bytesPerSecond) override;
    void SetBufferSize(int32_t bytes) override;
    void SetCookieFile(std::u16string_view path) override;
    void SetTlsOptions(bool verify, std::u16string_view caFile) override;
};

}  // namespace orv
