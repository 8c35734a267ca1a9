#pragma once
// Drives whole downloads through the flat interface, as the application and orvanth-get do.
#include <cstdint>
#include <string>

#include "orvanth.h"

namespace orv::test {

struct TDownloadResult {
    int32_t state = 0;
    int32_t error = 0;
    std::string name;       // the file name the engine reports
    std::string statePath;  // the state file path it reports
    int64_t size = -1;
    int64_t downloaded = -1;
};

// What to download, where to, and how: one task's settings before its start.
struct TDownloadOrder {
    TDownloadOrder(std::string u, std::string f, std::string n = "", int c = 5, std::string r = "")
        : url(std::move(u)), folder(std::move(f)), name(std::move(n)), connections(c),
          resumeFrom(std::move(r)) {}
    std::string url;
    std::string folder;  // ends with '/'
    std::string name;    // empty: the engine chooses
    int connections = 5;
    std::string resumeFrom;  // a state file: resume instead of a fresh start
    std::string user;        // the request's login (DlSetRequestUserName), when not empty
    std::string password;    // DlSetRequestPassword, when not empty
};

// Creates and starts a task; the caller deletes it.
DlTask StartDownload(const TDownloadOrder& order);
// Polls until the task is idle (or timeoutMs passes) and reads what it reports.
TDownloadResult WaitForDownload(DlTask task, int timeoutMs = 120000);
// StartDownload + WaitForDownload + DlDeleteTask.
TDownloadResult RunDownload(const TDownloadOrder& order, int timeoutMs = 120000);

// SHA-256 of a file's contents, "" when it cannot be read.
std::string FileSha256(const std::string& path);
bool FileExists(const std::string& path);
int64_t FileSize(const std::string& path);

// A fresh folder under /tmp, removed with its contents by the destructor.
class CScratchFolder {
public:
    CScratchFolder();
    ~CScratchFolder();
    const std::string& Path() const { return m_path; }  // ends with '/'

private:
    std::string m_path;
};

}  // namespace orv::test
