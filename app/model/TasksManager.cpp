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
    tasks.push_front(task);
    return task;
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

bool TasksManager::Load() {
    DeleteAll();
    std::string stream;
    if (!ReadArchiveFile(m_tasksFile, stream))
        return false;
    return DecodeTasksArchive(stream, [this](const TSavedUrlTask& saved) {
        tasks.push_back(new CUrlTask(m_engine, saved));
    });
}

bool TasksManager::Save() const {
    return WriteArchiveFile(m_tasksFile, EncodeTasksArchive(tasks));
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
