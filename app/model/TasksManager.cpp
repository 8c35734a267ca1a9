#include "TasksManager.h"

#include <algorithm>

#include "ArchiveFile.h"
#include "TasksArchive.h"

namespace orv {

TasksManager::TasksManager(IDownloadEngine& engine, std::filesystem::path tasksFile)
    : m_engine(engine), m_tasksFile(std::move(tasksFile)) {}

TasksManager::~TasksManager() { DeleteAll(); }

CUrlTask* TasksManager::AddUrlTask(const TUrlTaskCreateParameter& parameter) {
    auto* task = new CUrlTask(m_engine, parameter);
    Adopt(task);
    tasks.push_front(task);
    return task;
}

CUrlTask* TasksManager::AddResumingTask(const TSavedUrlTask& saved) {
    auto* task = new CUrlTask(m_engine, saved);
    Adopt(task);
    tasks.push_front(task);
    return task;
}

void TasksManager::Adopt(CUrlTask* task) {
    task->SetTempFileInUse([this](const CUrlTask& asking, std::u16string_view tempPath) {
        return TempFileInUse(asking, tempPath);
    });
}

bool TasksManager::TempFileInUse(const CUrlTask& asking, std::u16string_view tempPath) const {
    if (tempPath.empty())
        return false;
    for (CTask* task : tasks) {
        auto* other = dynamic_cast<CUrlTask*>(task);
        if (other == nullptr || other == &asking || !other->HasEngineTask() || !other->IsRunning())
            continue;
        other->GetFileName();  // the names it has now, not those of the last refresh
        if (other->DownloadInfo().strTempFilePath == tempPath)
            return true;
    }
    return false;
}

void TasksManager::DeleteTask(CTask* task) {
    auto found = std::find(tasks.begin(), tasks.end(), task);
    if (found == tasks.end())
        return;
    tasks.erase(found);
    delete task;
}

void TasksManager::DeleteAll() {
    for (CTask* task : tasks)
        delete task;
    tasks.clear();
}

bool TasksManager::MoveTasks(const std::vector<CTask*>& moved, bool up) {
    auto isMoved = [&moved](CTask* task) {
        return std::find(moved.begin(), moved.end(), task) != moved.end();
    };
    // Walking from the end the task moves towards: each moved task swaps with its neighbour
    // on that side unless the neighbour is a moved task that stayed.
    std::vector<CTask*> order(tasks.begin(), tasks.end());
    if (!up)
        std::reverse(order.begin(), order.end());
    bool changed = false;
    std::vector<bool> stayed(order.size(), false);
    for (size_t i = 0; i < order.size(); ++i) {
        if (!isMoved(order[i]))
            continue;
        if (i == 0 || stayed[i - 1]) {
            stayed[i] = true;
            continue;
        }
        std::swap(order[i - 1], order[i]);
        changed = true;
    }
    if (!up)
        std::reverse(order.begin(), order.end());
    tasks.assign(order.begin(), order.end());
    return changed;
}

bool TasksManager::Load() {
    DeleteAll();
    m_lastSaved.clear();
    std::string stream;
    if (!ReadArchiveFile(m_tasksFile, stream)) {
        // One that is there but cannot be read would be lost to the next save as well.
        std::error_code error;
        m_lastLoad = std::filesystem::symlink_status(m_tasksFile, error).type() ==
                             std::filesystem::file_type::not_found
                         ? TLoadOutcome::NoFile
                         : TLoadOutcome::Damaged;
        return false;
    }
    const bool whole = DecodeTasksArchive(stream, [this](const TSavedUrlTask& saved) {
        auto* task = new CUrlTask(m_engine, saved);
        Adopt(task);
        tasks.push_back(task);
    });
    m_lastLoad = whole ? TLoadOutcome::Whole : TLoadOutcome::Damaged;
    // The list as read counts as written: saved before anything changed, the file is left as
    // it is (a file of another writer too, whose bytes may differ from ours).
    m_lastSaved = EncodeTasksArchive(tasks);
    return whole;
}

bool TasksManager::Save() const {
    if (m_readOnly)
        return false;
    std::string stream = EncodeTasksArchive(tasks);
    std::error_code error;
    if (!m_lastSaved.empty() && stream == m_lastSaved && std::filesystem::exists(m_tasksFile, error))
        return true;
    if (!WriteArchiveFile(m_tasksFile, stream)) return false;
    m_lastSaved = std::move(stream);
    return true;
}

void TasksManager::Init() {
    Load();
    m_engine.Initialize();
}

void TasksManager::Uninit() {
    m_engine.StopAllTasks();
    m_engine.WaitAllTasks();
    Save();
    DeleteAll();
    m_engine.Cleanup();
}

}  // namespace orv
