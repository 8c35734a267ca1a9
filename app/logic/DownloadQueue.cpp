#include "DownloadQueue.h"

#include <algorithm>

#include "SettingsFile.h"
#include "orvanth.h"

namespace orv {

void CDownloadQueue::SetLimit(int limit) {
    m_limit = std::clamp(limit, TQueueSettings::kMinDownloads, TQueueSettings::kMaxDownloads);
}

void CDownloadQueue::Enqueue(CTask* task) {
    if (task != nullptr)
        m_queued.insert(task);
}

void CDownloadQueue::Forget(CTask* task) { m_queued.erase(task); }

std::vector<CTask*> CDownloadQueue::Dispatch(const std::list<CTask*>& tasks) {
    std::vector<CTask*> started;
    if (m_queued.empty())
        return started;
    // A pointer kept after its task was destroyed could match a new task at the same address.
    std::unordered_set<CTask*> listed(tasks.begin(), tasks.end());
    std::erase_if(m_queued, [&](CTask* task) { return listed.count(task) == 0; });

    int running = 0;
    std::vector<CTask*> waiting;
    for (CTask* task : tasks) {
        if (task->IsRunning()) {
            ++running;
            m_queued.erase(task);
        } else if (m_queued.count(task) != 0) {
            waiting.push_back(task);
        }
    }
    for (CTask* task : waiting) {
        if (m_limit != TQueueSettings::kNoLimit && running >= m_limit)
            break;
        m_queued.erase(task);
        task->Start();
        started.push_back(task);
        ++running;
    }
    return started;
}

std::vector<CTask*> TasksToStart(const std::vector<CTask*>& selected, bool restartCompleted) {
    std::vector<CTask*> result;
    for (CTask* task : selected) {
        if (restartCompleted || task->GetState() != DL_STATE_COMPLETED)
            result.push_back(task);
    }
    return result;
}

int CountCompleted(const std::vector<CTask*>& tasks) {
    return static_cast<int>(std::count_if(tasks.begin(), tasks.end(), [](CTask* task) {
        return task->GetState() == DL_STATE_COMPLETED;
    }));
}

std::vector<CTask*> UnfinishedTasks(const std::list<CTask*>& tasks) {
    std::vector<CTask*> result;
    for (CTask* task : tasks) {
        const int32_t state = task->GetState();
        if (state != DL_STATE_COMPLETED && state != DL_STATE_FAILED)
            result.push_back(task);
    }
    return result;
}

}  // namespace orv
