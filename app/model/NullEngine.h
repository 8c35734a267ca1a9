/*
 * Declares CNullEngine, an IDownloadEngine whose overrides are all inline and ignore their
 * arguments. Setters and control calls do nothing, creators return null handles, and Initialize,
 * Cleanup and WaitAllTasks return 0. Queries return fixed values: the unknown-handle state and
 * error codes from orvanth.h, -1 for both sizes, and 0 for speed, HTTP status, connections and
 * every buffer getter. Code that only loads or saves files can therefore run the model without
 * starting downloads.
 */
#pragma once
// CNullEngine: an engine that does nothing and reports nothing, for code that only reads or
// writes the application's files (benchmarks, fuzzers, file tools). Its answers are those of
// the flat interface for an unknown handle; the handles it creates are null.
#include "IDownloadEngine.h"
#include "orvanth.h"

namespace orv {

class CNullEngine final : public IDownloadEngine {
public:
    int32_t Initialize() override { return 0; }
    int32_t Cleanup() override { return 0; }

    // Null handles let callers run their usual create, configure and delete sequence, and every
    // later call taking a handle ignores it.
    TEngineTask CreateTask(bool) override { return nullptr; }
    TEngineTask CreateTaskFromStateFile(std::u16string_view) override { return nullptr; }
    void DeleteTask(TEngineTask) override {}
    void AttachRequest(TEngineTask, TEngineRequest) override {}
    void SetTaskSaveFolder(TEngineTask, std::u16string_view) override {}
    void SetTaskFileName(TEngineTask, std::u16string_view) override {}
    void SetTaskConnections(TEngineTask, int32_t) override {}
    void StartTask(TEngineTask) override {}
    void StopTask(TEngineTask) override {}
    void StopAllTasks() override {}
    int32_t WaitAllTasks() override { return 0; }

    // These constants come from orvanth.h, so the answers match what the flat interface reports
    // for a handle it does not know.
    int32_t GetTaskState(TEngineTask) override { return DL_STATE_UNKNOWN_HANDLE; }
    int32_t GetTaskError(TEngineTask) override { return DL_ERR_UNKNOWN_TASK; }
    // Both sizes are -1, which differs from 0, the size of an empty file.
    int64_t GetTaskFileSize(TEngineTask) override { return -1; }
    int64_t GetTaskDownloadedSize(TEngineTask) override { return -1; }
    int64_t GetTaskSpeed(TEngineTask) override { return 0; }
    // Buffer getters write nothing into buffer and report 0, whatever the capacity.
    int32_t GetTaskFileName(TEngineTask, char16_t*, int32_t) override { return 0; }
    int32_t GetTaskTempFilePath(TEngineTask, char16_t*, int32_t) override { return 0; }
    int32_t GetTaskStateFilePath(TEngineTask, char16_t*, int32_t) override { return 0; }
    int32_t GetTaskHttpStatus(TEngineTask) override { return 0; }
    int32_t GetTaskHttpReason(TEngineTask, char16_t*, int32_t) override { return 0; }
    int32_t GetTaskConnectionsInUse(TEngineTask) override { return 0; }
    int32_t GetTaskProgressMap(TEngineTask, uint8_t*, int32_t) override { return 0; }

    // CreateRequest also returns null, so AttachRequest receives two null handles.
    TEngineRequest CreateRequest(std::u16string_view) override { return nullptr; }
    void DeleteRequest(TEngineRequest) override {}
    void SetRequestMethod(TEngineRequest, int32_t) override {}
    void SetRequestData(TEngineRequest, std::u16string_view) override {}
    void SetRequestReferer(TEngineRequest, std::u16string_view) override {}
    void SetRequestCookie(TEngineRequest, std::u16string_view) override {}
    void SetRequestUserName(TEngineRequest, std::u16string_view) override {}
    void SetRequestPassword(TEngineRequest, std::u16string_view) override {}

    void SetUserAgent(std::u16string_view) override {}
    void SetFtpUserName(std::u16string_view) override {}
    void SetFtpPassword(std::u16string_view) override {}
    void SetProxy(int32_t, std::u16string_view, int32_t) override {}
    void SetProxyAuth(std::u16string_view, std::u16string_view) override {}
    void SetRetryTimes(int32_t) override {}
    void SetRetryInterval(int32_t) override {}
    void SetSpeedLimit(int32_t) override {}
    void SetBufferSize(int32_t) override {}
    void SetCookieFile(std::u16string_view) override {}
    void SetTlsOptions(bool, std::u16string_view) override {}
};

}  // namespace orv
