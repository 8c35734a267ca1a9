#include "UrlTask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "Utf16.h"
#include "orvanth.h"

namespace orv {

namespace {

constexpr int32_t kFirstCapacity = 1024;
constexpr int32_t kMostCapacity = 1 << 20;

using TStringGetter = int32_t (IDownloadEngine::*)(TEngineTask, char16_t*, int32_t);

// The getters copy at most the capacity and never write a terminator. Names and paths have no
// fixed length: a count that fills the buffer may mean more is there, so the buffer grows
// until the whole string fits.
std::u16string ReadEngineString(IDownloadEngine& engine, TStringGetter getter,
                                TEngineTask task) {
    std::u16string buffer(static_cast<size_t>(kFirstCapacity), u'\0');
    for (;;) {
        const auto capacity = static_cast<int32_t>(buffer.size());
        int32_t count = (engine.*getter)(task, buffer.data(), capacity);
        if (count < 0)
            count = 0;
        if (count < capacity || capacity >= kMostCapacity) {
            buffer.resize(static_cast<size_t>(count < capacity ? count : capacity));
            return buffer;
        }
        buffer.assign(buffer.size() * 2, u'\0');
    }
}

bool FileExists(std::u16string_view path) {
    struct stat info {};
    return ::stat(NarrowFromWide(path).c_str(), &info) == 0;
}

// "/a/b/" and "/a/b" are the same folder.
std::filesystem::path FolderForm(const std::filesystem::path& folder) {
    std::filesystem::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

// A running download, of this process or another, holds a lock on its data file from its
// first byte on, also before its first state save; the engine knows how to see it.
bool HeldByADownload(const std::filesystem::path& temp) {
    const std::u16string path = temp.u16string();
    return DlIsDataFileInUse(path.data(), static_cast<int32_t>(path.size())) != 0;
}

bool SamePath(std::u16string_view recorded, const std::filesystem::path& expected) {
    return std::filesystem::path(NarrowFromWide(recorded)).lexically_normal() ==
           expected.lexically_normal();
}

}  // namespace

bool RemoveOrphanTempFile(const TUrlTaskCreateParameter& parameter,
                          const TUrlTaskDownloadInfo& info) {
    const std::string name = NarrowFromWide(info.strFileName);
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return false;
    const std::filesystem::path folder(NarrowFromWide(parameter.strSavePath));
    if (folder.empty() || !folder.is_absolute())
        return false;
    const std::string tempName = name + ".tmp";
    const std::string stateName = name + ".cfg";
    // The paths the tasks file recorded must agree with the name and folder: a record that
    // points anywhere else is not this task's file.
    if (!SamePath(info.strTempFilePath, FolderForm(folder) / tempName))
        return false;
    if (!info.strStateFilePath.empty() &&
        !SamePath(info.strStateFilePath, FolderForm(folder) / stateName))
        return false;
    const int folderFd = ::open(FolderForm(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    // Looked at and removed relative to the opened folder without following links: anything
    // at NAME.cfg (even a dangling link) means a state that a resume may still want.
    struct stat state {};
    struct stat temp {};
    const bool removed =
        ::fstatat(folderFd, stateName.c_str(), &state, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT &&
        ::fstatat(folderFd, tempName.c_str(), &temp, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(temp.st_mode) &&
        // What cannot be looked at is not taken away either.
        ::faccessat(folderFd, tempName.c_str(), R_OK, AT_SYMLINK_NOFOLLOW) == 0 &&
        !HeldByADownload(FolderForm(folder) / tempName) &&
        ::unlinkat(folderFd, tempName.c_str(), 0) == 0;
    ::close(folderFd);
    return removed;
}

CUrlTask::CUrlTask(IDownloadEngine& engine, const TUrlTaskCreateParameter& parameter)
    : m_engine(engine), createParameter(parameter) {}

CUrlTask::CUrlTask(IDownloadEngine& engine, const TSavedUrlTask& saved)
    : m_engine(engine),
      createParameter(saved.createParameter),
      downloadInfo(saved.downloadInfo),
      nState(saved.nState) {
    nReserved = saved.nReserved;
}

CUrlTask::~CUrlTask() { ReleaseEngineTask(); }

void CUrlTask::ReleaseEngineTask() {
    if (hTask == nullptr)
        return;
    m_engine.StopTask(hTask);
    m_engine.DeleteTask(hTask);
    hTask = nullptr;
}

int32_t CUrlTask::Start() {
    if (hTask != nullptr) {
        m_engine.DeleteTask(hTask);  // blocks until the engine has stopped it
        hTask = nullptr;
    }
    const std::u16string& stateFile = downloadInfo.strStateFilePath;
    if (!stateFile.empty() && FileExists(stateFile)) {
        hTask = m_engine.CreateTaskFromStateFile(stateFile);
        m_engine.SetTaskConnections(hTask, createParameter.nConnections);
    } else {
        if (!m_tempFileInUse || !m_tempFileInUse(*this, downloadInfo.strTempFilePath))
            RemoveOrphanTempFile(createParameter, downloadInfo);
        hTask = BuildEngineTask();
    }
    m_engine.StartTask(hTask);
    return 0;
}

TEngineTask CUrlTask::BuildEngineTask() {
    const TUrlTaskCreateParameter& p = createParameter;
    TEngineRequest request = m_engine.CreateRequest(p.strUrl);
    if (!p.strRefer.empty())
        m_engine.SetRequestReferer(request, p.strRefer);
    if (!p.strUserName.empty())
        m_engine.SetRequestUserName(request, p.strUserName);
    if (!p.strPassword.empty())
        m_engine.SetRequestPassword(request, p.strPassword);
    if (!p.strCookie.empty())
        m_engine.SetRequestCookie(request, p.strCookie);
    if (!p.strRequestData.empty())
        m_engine.SetRequestData(request, p.strRequestData);
    m_engine.SetRequestMethod(request, p.nHttpMethod);
    TEngineTask task = m_engine.CreateTask(true);
    if (!p.strFileName.empty())
        m_engine.SetTaskFileName(task, p.strFileName);
    if (!p.strSavePath.empty())
        m_engine.SetTaskSaveFolder(task, p.strSavePath);
    m_engine.AttachRequest(task, request);
    m_engine.SetTaskConnections(task, p.nConnections);
    m_engine.DeleteRequest(request);  // the task keeps its own copy
    return task;
}

void CUrlTask::Stop() { m_engine.StopTask(hTask); }

std::u16string CUrlTask::GetSavePath() { return createParameter.strSavePath; }

std::u16string CUrlTask::GetFileName() {
    if (hTask != nullptr) {
        downloadInfo.strFileName =
            ReadEngineString(m_engine, &IDownloadEngine::GetTaskFileName, hTask);
        downloadInfo.strTempFilePath =
            ReadEngineString(m_engine, &IDownloadEngine::GetTaskTempFilePath, hTask);
        downloadInfo.strStateFilePath =
            ReadEngineString(m_engine, &IDownloadEngine::GetTaskStateFilePath, hTask);
    }
    return downloadInfo.strFileName;
}

int64_t CUrlTask::GetFileSize() {
    if (hTask != nullptr)
        downloadInfo.nFileSize = m_engine.GetTaskFileSize(hTask);
    return downloadInfo.nFileSize;
}

int64_t CUrlTask::GetDownloadedSize() {
    if (hTask != nullptr)
        downloadInfo.nDownloadedSize = m_engine.GetTaskDownloadedSize(hTask);
    return downloadInfo.nDownloadedSize;
}

int64_t CUrlTask::GetSpeed() { return hTask != nullptr ? m_engine.GetTaskSpeed(hTask) : 0; }

bool CUrlTask::IsRunning() {
    return hTask != nullptr && m_engine.GetTaskState(hTask) == DL_STATE_RUNNING;
}

int32_t CUrlTask::GetState() {
    if (hTask == nullptr)
        return nState;
    nState = m_engine.GetTaskState(hTask);
    if (nState == DL_STATE_FAILED)
        downloadInfo.nErrorCode = m_engine.GetTaskError(hTask);
    return nState;
}

int32_t CUrlTask::GetErrorCode() {
    if (hTask != nullptr)
        downloadInfo.nErrorCode = m_engine.GetTaskError(hTask);
    return downloadInfo.nErrorCode;
}

}  // namespace orv

namespace orv {

int32_t CUrlTask::GetHttpStatus() {
    return hTask != nullptr ? m_engine.GetTaskHttpStatus(hTask) : 0;
}

std::u16string CUrlTask::GetHttpReason() {
    if (hTask == nullptr)
        return {};
    // A reason phrase is at most 128 code units.
    char16_t buffer[129] = {};
    int32_t count = m_engine.GetTaskHttpReason(hTask, buffer, 128);
    count = count < 0 ? 0 : (count > 128 ? 128 : count);
    return std::u16string(buffer, static_cast<size_t>(count));
}

int32_t CUrlTask::GetConnectionsInUse() {
    return hTask != nullptr ? m_engine.GetTaskConnectionsInUse(hTask) : 0;
}

int32_t CUrlTask::GetProgressMap(uint8_t* cells, int32_t count) {
    return hTask != nullptr ? m_engine.GetTaskProgressMap(hTask, cells, count) : 0;
}

}  // namespace orv
