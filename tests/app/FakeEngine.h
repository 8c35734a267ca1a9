/*
 * Implements IDownloadEngine without downloading anything, so tests can check which engine calls
 * were made and can feed chosen answers back. Setters and lifecycle methods append a line to
 * `calls`, with handles printed through Name and strings narrowed from UTF-16. Task getters ignore
 * the handle, except that state can be set per task, and return whatever public fields a test sets
 * beforehand. The create methods hand out fake handles from two counters added to two bases, which
 * is how Name tells tasks from requests. The file-name and path getters also record the buffer
 * capacity they were given.
 */
#pragma once
// A recording stand-in for the engine: every call is logged as one line ("CreateTask(1)",
// "SetTaskConnections(T1,5)") and the getters answer from the public fields. Handles are
// small fake pointers printed as R<n> (requests) and T<n> (tasks).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Utf16.h"
#include "model/IDownloadEngine.h"
#include "orvanth.h"

namespace orv::test {

class CFakeEngine final : public IDownloadEngine {
public:
    // In call order. Tests clear it to look only at the calls made after a given point.
    std::vector<std::string> calls;
    // The answer for every task that has no entry in stateOf.
    int32_t state = DL_STATE_NEW;
    int32_t error = 0;
    // -1 is the value the engine reports for a task whose size is not known yet.
    int64_t fileSize = -1;
    int64_t downloadedSize = 0;
    int64_t speed = 0;
    std::u16string fileName, tempFilePath, stateFilePath;
    std::vector<int32_t> capacities;  // of every string getter call
    std::map<std::string, int32_t> stateOf;  // per task ("T2"), in place of `state`
    int32_t httpStatus = 0;
    std::u16string httpReason;
    int32_t connectionsInUse = 0;
    std::vector<uint8_t> progressMap;  // answered whole or not at all, as the engine does

    // Maps a fake handle back to its printed name. Zero prints "null", values from 0x2000 up are
    // tasks and lower ones are requests. For example, the third task 0x2003 prints "T3" and the
    // first request 0x1001 prints "R1". The split holds while fewer than 0x1000 requests are
    // created.
    static std::string Name(void* handle) {
        auto value = reinterpret_cast<uintptr_t>(handle);
        if (value == 0)
            return "null";
        return (value >= kTaskBase ? "T" + std::to_string(value - kTaskBase)
                                   : "R" + std::to_string(value - kRequestBase));
    }

    // The comma operator logs first and then returns 0 as success.
    int32_t Initialize() override { return Log("Initialize()"), 0; }
    int32_t Cleanup() override { return Log("Cleanup()"), 0; }
    // std::to_string on the bool logs "1" or "0". CreateTask and CreateTaskFromStateFile share one
    // counter, so T<n> follows the order of creation across both methods, starting at T1.
    TEngineTask CreateTask(bool keep) override {
        Log("CreateTask(" + std::to_string(keep) + ")");
        return Handle(kTaskBase, ++m_tasks);
    }
    TEngineTask CreateTaskFromStateFile(std::u16string_view path) override {
        Log("CreateTaskFromStateFile(" + NarrowFromWide(path) + ")");
        return Handle(kTaskBase, ++m_tasks);
    }
    // Only logs. The handle keeps answering the getters afterwards.
    void DeleteTask(TEngineTask t) override { Log("DeleteTask(" + Name(t) + ")"); }
    void AttachRequest(TEngineTask t, TEngineRequest r) override {
        Log("AttachRequest(" + Name(t) + "," + Name(r) + ")");
    }
    void SetTaskSaveFolder(TEngineTask t, std::u16string_view s) override {
        Log("SetTaskSaveFolder(" + Name(t) + "," + NarrowFromWide(s) + ")");
    }
    void SetTaskFileName(TEngineTask t, std::u16string_view s) override {
        Log("SetTaskFileName(" + Name(t) + "," + NarrowFromWide(s) + ")");
    }
    void SetTaskConnections(TEngineTask t, int32_t n) override {
        Log("SetTaskConnections(" + Name(t) + "," + std::to_string(n) + ")");
    }
    void StartTask(TEngineTask t) override { Log("StartTask(" + Name(t) + ")"); }
    void StopTask(TEngineTask t) override { Log("StopTask(" + Name(t) + ")"); }
    void StopAllTasks() override { Log("StopAllTasks()"); }
    int32_t WaitAllTasks() override { return Log("WaitAllTasks()"), 0; }

    // stateOf is keyed by the printed name. For example, stateOf["T2"] = DL_STATE_FAILED makes
    // only the second task fail while all others report `state`.
    int32_t GetTaskState(TEngineTask t) override {
        auto found = stateOf.find(Name(t));
        return found != stateOf.end() ? found->second : state;
    }
    // These getters ignore the handle, so every task gets the same answer. Two running tasks with
    // speed 1024 therefore add up to 2048.
    int32_t GetTaskError(TEngineTask) override { return error; }
    int64_t GetTaskFileSize(TEngineTask) override { return fileSize; }
    int64_t GetTaskDownloadedSize(TEngineTask) override { return downloadedSize; }
    int64_t GetTaskSpeed(TEngineTask) override { return speed; }
    // Goes through Copy, so the capacity the caller passed is added to `capacities`.
    int32_t GetTaskFileName(TEngineTask, char16_t* b, int32_t c) override {
        return Copy(fileName, b, c);
    }
    int32_t GetTaskTempFilePath(TEngineTask, char16_t* b, int32_t c) override {
        return Copy(tempFilePath, b, c);
    }
    int32_t GetTaskStateFilePath(TEngineTask, char16_t* b, int32_t c) override {
        return Copy(stateFilePath, b, c);
    }

    int32_t GetTaskHttpStatus(TEngineTask) override { return httpStatus; }
    // Uses CopyToBuffer directly. The capacity passed here is not recorded, so `capacities` holds
    // only the file-name, temp-path and state-path calls.
    int32_t GetTaskHttpReason(TEngineTask, char16_t* b, int32_t c) override {
        return CopyToBuffer(httpReason, b, c);
    }
    int32_t GetTaskConnectionsInUse(TEngineTask) override { return connectionsInUse; }
    // Fills all `count` cells by sampling: cell i takes entry i × size / count, rounded down. For
    // example, 4 entries into 2 cells take entries 0 and 2, and 2 entries into 4 cells take 0, 0,
    // 1, 1. An empty map, a null buffer or a count below 1 fills nothing and returns 0.
    int32_t GetTaskProgressMap(TEngineTask, uint8_t* cells, int32_t count) override {
        if (progressMap.empty() || cells == nullptr || count < 1)
            return 0;
        for (int32_t i = 0; i < count; ++i)
            cells[i] = progressMap[static_cast<size_t>(i) * progressMap.size() /
                                   static_cast<size_t>(count)];
        return count;
    }

    TEngineRequest CreateRequest(std::u16string_view url) override {
        Log("CreateRequest(" + NarrowFromWide(url) + ")");
        // Request numbers count from 1 on their own counter, giving R1, R2, and so on in creation
        // order.
        return Handle(kRequestBase, ++m_requests);
    }
    void DeleteRequest(TEngineRequest r) override { Log("DeleteRequest(" + Name(r) + ")"); }
    void SetRequestMethod(TEngineRequest r, int32_t m) override {
        Log("SetRequestMethod(" + Name(r) + "," + std::to_string(m) + ")");
    }
    void SetRequestData(TEngineRequest r, std::u16string_view s) override {
        // The five request string setters share LogText, so each is logged as "Name(R<n>,text)".
        LogText("SetRequestData", r, s);
    }
    void SetRequestReferer(TEngineRequest r, std::u16string_view s) override {
        LogText("SetRequestReferer", r, s);
    }
    void SetRequestCookie(TEngineRequest r, std::u16string_view s) override {
        LogText("SetRequestCookie", r, s);
    }
    void SetRequestUserName(TEngineRequest r, std::u16string_view s) override {
        LogText("SetRequestUserName", r, s);
    }
    void SetRequestPassword(TEngineRequest r, std::u16string_view s) override {
        LogText("SetRequestPassword", r, s);
    }

    void SetUserAgent(std::u16string_view s) override {
        Log("SetUserAgent(" + NarrowFromWide(s) + ")");
    }
    void SetFtpUserName(std::u16string_view s) override {
        Log("SetFtpUserName(" + NarrowFromWide(s) + ")");
    }
    void SetFtpPassword(std::u16string_view s) override {
        Log("SetFtpPassword(" + NarrowFromWide(s) + ")");
    }
    void SetProxy(int32_t type, std::u16string_view host, int32_t port) override {
        Log("SetProxy(" + std::to_string(type) + "," + NarrowFromWide(host) + "," +
            std::to_string(port) + ")");
    }
    void SetProxyAuth(std::u16string_view user, std::u16string_view password) override {
        Log("SetProxyAuth(" + NarrowFromWide(user) + "," + NarrowFromWide(password) + ")");
    }
    void SetRetryTimes(int32_t n) override { Log("SetRetryTimes(" + std::to_string(n) + ")"); }
    void SetRetryInterval(int32_t n) override {
        Log("SetRetryInterval(" + std::to_string(n) + ")");
    }
    void SetSpeedLimit(int32_t n) override { Log("SetSpeedLimit(" + std::to_string(n) + ")"); }
    void SetBufferSize(int32_t n) override { Log("SetBufferSize(" + std::to_string(n) + ")"); }
    void SetCookieFile(std::u16string_view s) override {
        Log("SetCookieFile(" + NarrowFromWide(s) + ")");
    }
    // verify is logged as 1 or 0, so a test that turned checking off looks for
    // "SetTlsOptions(0,<path>)".
    void SetTlsOptions(bool verify, std::u16string_view s) override {
        Log("SetTlsOptions(" + std::to_string(verify) + "," + NarrowFromWide(s) + ")");
    }

private:
    // Both bases are non-zero and counters start at 1, so no fake handle is null or prints as
    // "null". Requests start at 0x1001 and tasks at 0x2001.
    static constexpr uintptr_t kRequestBase = 0x1000;
    static constexpr uintptr_t kTaskBase = 0x2000;

    // The pointer only carries the number. In this class it is compared and printed, never read
    // through.
    static void* Handle(uintptr_t base, int n) {
        return reinterpret_cast<void*>(base + static_cast<uintptr_t>(n));
    }
    void Log(std::string call) { calls.push_back(std::move(call)); }
    void LogText(const char* what, TEngineRequest r, std::u16string_view s) {
        Log(std::string(what) + "(" + Name(r) + "," + NarrowFromWide(s) + ")");
    }
    // Records the capacity before copying, so a test can check the buffer size callers pass even
    // when the text is empty.
    int32_t Copy(const std::u16string& text, char16_t* buffer, int32_t capacity) {
        capacities.push_back(capacity);
        return CopyToBuffer(text, buffer, capacity);
    }

    // Never reset, so handle numbers keep rising for the life of the fake, across deletes.
    int m_tasks = 0;
    int m_requests = 0;
};

}  // namespace orv::test
