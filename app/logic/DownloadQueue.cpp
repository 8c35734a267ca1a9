/*
 * Keeps the waiting line of downloads and starts tasks from it as places free up. The line is held
 * twice: a vector for order and a set for lookup. Enqueue and Forget change both, while Move
 * reorders only the vector. Dispatch drops stale and running entries from the vector and rebuilds
 * the set from it. It then starts tasks in line order. The running count is taken from the tasks
 * on each dispatch, never stored.
 */
#include "DownloadQueue.h"

#include <algorithm>

#include "SettingsFile.h"
#include "orvanth.h"

namespace orv {

void CDownloadQueue::SetLimit(int limit) {
    // An out-of-range limit is pinned to the nearest bound rather than refused.
    m_limit = std::clamp(limit, TQueueSettings::kMinDownloads, TQueueSettings::kMaxDownloads);
}

void CDownloadQueue::Enqueue(CTask* task) {
    // The set's insert doubles as the duplicate check, so a task enters the vector once.
    if (task != nullptr && m_queued.insert(task).second)
        m_line.push_back(task);
}

void CDownloadQueue::Forget(CTask* task) {
    if (m_queued.erase(task) != 0)
        std::erase(m_line, task);
}

bool CDownloadQueue::Move(const std::vector<CTask*>& tasks, TMove move) {
    // Tasks in `tasks` that are not waiting match no line entry and are simply ignored.
    const std::unordered_set<CTask*> moving(tasks.begin(), tasks.end());
    auto isMoving = [&](CTask* task) { return moving.count(task) != 0; };
    const std::vector<CTask*> before = m_line;
    if (move == TMove::Top || move == TMove::Bottom) {
        // A stable partition keeps the order within the block and within the others.
        if (move == TMove::Top)
            std::stable_partition(m_line.begin(), m_line.end(), isMoving);
        else
            std::stable_partition(m_line.begin(), m_line.end(),
                                  [&](CTask* task) { return !isMoving(task); });
        return m_line != before;
    }
    // One place: each moving task swaps with the neighbour beyond it unless that one moves
    // too or the task is at the end already (then the tasks behind it stay behind it).
    const int count = static_cast<int>(m_line.size());
    if (move == TMove::Up) {
        // Front-to-back swaps keep a moving block together: line A B C with B and C moving gives B
        // A C, then B C A.
        for (int i = 1; i < count; ++i) {
            if (isMoving(m_line[i]) && !isMoving(m_line[i - 1]))
                std::swap(m_line[i], m_line[i - 1]);
        }
    } else {
        // Back-to-front mirrors Up: line A B C with A and B moving gives A C B, then C A B.
        for (int i = count - 2; i >= 0; --i) {
            if (isMoving(m_line[i]) && !isMoving(m_line[i + 1]))
                std::swap(m_line[i], m_line[i + 1]);
        }
    }
    return m_line != before;
}

std::vector<CTask*> CDownloadQueue::Dispatch(const std::list<CTask*>& tasks) {
    std::vector<CTask*> started;
    if (m_queued.empty())
        return started;
    // A pointer kept after its task was destroyed could match a new task at the same address.
    std::unordered_set<CTask*> listed(tasks.begin(), tasks.end());
    // Every line entry must be in the list before any of them is started.
    std::erase_if(m_line, [&](CTask* task) { return listed.count(task) == 0; });

    int running = 0;
    for (CTask* task : tasks) {
        if (task->IsRunning()) {
            ++running;
            // A running task leaves the line but is still counted against the limit.
            std::erase(m_line, task);
        }
    }
    // The set is rebuilt so it again holds exactly what the pruned vector holds.
    m_queued = std::unordered_set<CTask*>(m_line.begin(), m_line.end());
    // Iterates a copy because Forget erases from m_line during the loop.
    const std::vector<CTask*> waiting = m_line;
    for (CTask* task : waiting) {
        // With no limit every waiting task starts at this dispatch.
        if (m_limit != TQueueSettings::kNoLimit && running >= m_limit)
            break;
        Forget(task);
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
        // Failed tasks are left out along with completed ones, so only those in another state
        // resume.
        if (state != DL_STATE_COMPLETED && state != DL_STATE_FAILED)
            result.push_back(task);
    }
    return result;
}

}  // namespace orv
