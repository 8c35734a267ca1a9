/*
 * Declares the abstract engine interface the model calls instead of orvanth.h directly, so the
 * program can plug in CDlEngine and tests a fake that records each call. Strings go in as UTF-16
 * views and come back through caller buffers with a stated capacity. TEngineTask and
 * TEngineRequest are both void*, so the compiler does not tell a task handle from a request
 * handle. Keeping them apart is up to the caller.
 */
#pragma once
// The part of the engine's flat interface (orvanth.h) that the application model uses, as one
// seam: the program passes CDlEngine, which forwards every call unchanged; tests pass a fake
// that records the calls, so the order of engine calls is checked without a network.
//
// The functions mean exactly what their Dl namesakes in orvanth.h mean (unknown handles,
// string copying rules, results).
#include <cstdint>
#include <string_view>

namespace orv {

using TEngineTask = void*;
using TEngineRequest = void*;

class IDownloadEngine {
public:
    // A virtual destructor, so a fake or CDlEngine can be destroyed through an IDownloadEngine
    // pointer.
    virtual ~IDownloadEngine() = default;

    virtual int32_t Initialize() = 0;
    virtual int32_t Cleanup() = 0;

    // Creators return opaque handles that the later task calls take as their first argument.
    virtual TEngineTask CreateTask(bool keepStateFile) = 0;
    virtual TEngineTask CreateTaskFromStateFile(std::u16string_view path) = 0;
    virtual void DeleteTask(TEngineTask task) = 0;
    virtual void AttachRequest(TEngineTask task, TEngineRequest request) = 0;
    virtual void SetTaskSaveFolder(TEngineTask task, std::u16string_view folder) = 0;
    virtual void SetTaskFileName(TEngineTask task, std::u16string_view name) = 0;
    virtual void SetTaskConnections(TEngineTask task, int32_t connections) = 0;
    virtual void StartTask(TEngineTask task) = 0;
    virtual void StopTask(TEngineTask task) = 0;
    virtual void StopAllTasks() = 0;
    virtual int32_t WaitAllTasks() = 0;

    // Queries return plain numbers. The int64_t sizes and speed leave room for values above what
    // 32 bits hold.
    virtual int32_t GetTaskState(TEngineTask task) = 0;
    virtual int32_t GetTaskError(TEngineTask task) = 0;
    virtual int64_t GetTaskFileSize(TEngineTask task) = 0;
    virtual int64_t GetTaskDownloadedSize(TEngineTask task) = 0;
    virtual int64_t GetTaskSpeed(TEngineTask task) = 0;
    // buffer and capacity are counted in char16_t units, not bytes.
    virtual int32_t GetTaskFileName(TEngineTask task, char16_t* buffer, int32_t capacity) = 0;
    virtual int32_t GetTaskTempFilePath(TEngineTask task, char16_t* buffer, int32_t capacity) = 0;
    virtual int32_t GetTaskStateFilePath(TEngineTask task, char16_t* buffer, int32_t capacity) = 0;
    virtual int32_t GetTaskHttpStatus(TEngineTask task) = 0;
    virtual int32_t GetTaskHttpReason(TEngineTask task, char16_t* buffer, int32_t capacity) = 0;
    virtual int32_t GetTaskConnectionsInUse(TEngineTask task) = 0;
    virtual int32_t GetTaskProgressMap(TEngineTask task, uint8_t* cells, int32_t count) = 0;

    // Request setters take the handle from CreateRequest and one UTF-16 string each, except
    // SetRequestMethod, which takes an int32_t code.
    virtual TEngineRequest CreateRequest(std::u16string_view url) = 0;
    virtual void DeleteRequest(TEngineRequest request) = 0;
    virtual void SetRequestMethod(TEngineRequest request, int32_t method) = 0;
    virtual void SetRequestData(TEngineRequest request, std::u16string_view text) = 0;
    virtual void SetRequestReferer(TEngineRequest request, std::u16string_view text) = 0;
    virtual void SetRequestCookie(TEngineRequest request, std::u16string_view text) = 0;
    virtual void SetRequestUserName(TEngineRequest request, std::u16string_view text) = 0;
    virtual void SetRequestPassword(TEngineRequest request, std::u16string_view text) = 0;

    // These settings take no handle, so they cannot be aimed at one task or request.
    virtual void SetUserAgent(std::u16string_view text) = 0;
    virtual void SetFtpUserName(std::u16string_view text) = 0;
    virtual void SetFtpPassword(std::u16string_view text) = 0;
    virtual void SetProxy(int32_t type, std::u16string_view host, int32_t port) = 0;
    virtual void SetProxyAuth(std::u16string_view user, std::u16string_view password) = 0;
    virtual void SetRetryTimes(int32_t times) = 0;
    virtual void SetRetryInterval(int32_t seconds) = 0;
    virtual void SetSpeedLimit(int32_t bytesPerSecond) = 0;
    virtual void SetBufferSize(int32_t bytes) = 0;
    virtual void SetCookieFile(std::u16string_view path) = 0;
    virtual void SetTlsOptions(bool verify, std::u16string_view caFile) = 0;
};

}  // namespace orv
