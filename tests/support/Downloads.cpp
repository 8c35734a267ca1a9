#include "support/Downloads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Utf16.h"
#include "support/TestData.h"

namespace orv::test {

namespace {

std::u16string W(const std::string& text) { return WideFromNarrow(text); }

// Grows the buffer while the getter fills it: names and paths have no fixed length.
template <typename Getter>
std::string ReadString(DlTask task, Getter getter) {
    std::u16string buffer(64, u'\0');
    for (;;) {
        const auto capacity = static_cast<int32_t>(buffer.size());
        const int32_t n = getter(task, buffer.data(), capacity);
        if (n < capacity) {
            buffer.resize(static_cast<size_t>(n > 0 ? n : 0));
            return NarrowFromWide(buffer);
        }
        buffer.assign(buffer.size() * 2, u'\0');
    }
}

}  // namespace

DlTask StartDownload(const TDownloadOrder& order) {
    DlTask task;
    if (!order.resumeFrom.empty()) {
        const std::u16string path = W(order.resumeFrom);
        task = DlCreateTaskFromStateFile(path.data(), static_cast<int32_t>(path.size()));
    } else {
        const std::u16string url = W(order.url);
        DlRequest request = DlCreateRequest(url.data(), static_cast<int32_t>(url.size()));
        task = DlCreateTask(1);
        if (!order.name.empty()) {
            const std::u16string name = W(order.name);
            DlSetTaskFileName(task, name.data(), static_cast<int32_t>(name.size()));
        }
        const std::u16string folder = W(order.folder);
        DlSetTaskSaveFolder(task, folder.data(), static_cast<int32_t>(folder.size()));
        if (!order.user.empty()) {
            const std::u16string user = W(order.user);
            DlSetRequestUserName(request, user.data(), static_cast<int32_t>(user.size()));
        }
        if (!order.password.empty()) {
            const std::u16string password = W(order.password);
            DlSetRequestPassword(request, password.data(), static_cast<int32_t>(password.size()));
        }
        DlAttachRequest(task, request);
        DlDeleteRequest(request);
    }
    DlSetTaskConnections(task, order.connections);
    DlStartTask(task);
    return task;
}

TDownloadResult WaitForDownload(DlTask task, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    TDownloadResult result;
    for (;;) {
        result.state = DlGetTaskState(task);
        if (result.state != 2 || std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.error = DlGetTaskError(task);
    result.name = ReadString(task, DlGetTaskFileName);
    result.statePath = ReadString(task, DlGetTaskStateFilePath);
    result.size = DlGetTaskFileSize(task);
    result.downloaded = DlGetTaskDownloadedSize(task);
    return result;
}

TDownloadResult RunDownload(const TDownloadOrder& order, int timeoutMs) {
    DlTask task = StartDownload(order);
    TDownloadResult result = WaitForDownload(task, timeoutMs);
    DlDeleteTask(task);
    return result;
}

std::string FileSha256(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "";
    CSha256 sha;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) sha.Add(buffer, n);
    std::fclose(file);
    return sha.HexDigest();
}

bool FileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

CScratchFolder::CScratchFolder() {
    char pattern[] = "/tmp/orvanth-test.XXXXXX";
    const char* made = mkdtemp(pattern);
    m_path = made != nullptr ? std::string(made) + "/" : "/tmp/";
}

CScratchFolder::~CScratchFolder() {
    std::error_code ignored;
    if (m_path != "/tmp/") std::filesystem::remove_all(m_path, ignored);
}

}  // namespace orv::test
