#pragma once
// The download queue: at most a set number of downloads (or all) run at once; tasks beyond it wait,
// shown as "QUEUED", and start first in, first out (the order they joined the queue, whatever
// the list's order or sort) as others end; the user can reorder the waiting line. A failed,
// completed or stopped download frees its place.
//
// The queue only remembers which tasks wait; what runs is asked of the tasks themselves, so a
// download that ends or fails between two dispatches is seen at the next one.
#include <list>
#include <unordered_set>
#include <vector>
#include <vector>

#include "model/Task.h"

namespace orv {

// The row text of a waiting task, in place of "STOPPED".
inline constexpr const char16_t* kQueuedStateText = u"QUEUED";

class CDownloadQueue {
public:
    explicit CDownloadQueue(int limit = 3) { SetLimit(limit); }

    // Clamped to 0..20; 0 is no limit (every waiting task starts at the next dispatch). A
    // lower limit stops nothing: no task starts until fewer run.
    void SetLimit(int limit);
    int Limit() const { return m_limit; }

    // Joins the end of the line; a task already waiting keeps its place.
    void Enqueue(CTask* task);
    // The task no longer waits (stopped by the user, started at once, or about to be
    // destroyed).
    void Forget(CTask* task);
    bool IsQueued(CTask* task) const { return m_queued.count(task) != 0; }
    size_t QueuedCount() const { return m_queued.size(); }
    // The waiting tasks in the order they start.
    const std::vector<CTask*>& Line() const { return m_line; }

    enum class TMove { Up, Down, Top, Bottom };
    // Moves the waiting tasks among `tasks` in the line, as a block that keeps their order:
    // one place up or down, or to either end. Returns whether the line changed.
    bool Move(const std::vector<CTask*>& tasks, TMove move);

    // Starts waiting tasks in line order while fewer than the limit run; returns the tasks
    // started. Waiting tasks that are no longer in the list are forgotten, and a waiting task
    // that runs already (restarted by hand, or started at once) stops waiting.
    std::vector<CTask*> Dispatch(const std::list<CTask*>& tasks);

private:
    int m_limit = 3;
    std::vector<CTask*> m_line;  // the order of m_queued
    std::unordered_set<CTask*> m_queued;
};

// The tasks to start of a selection: all of them, or, when the user did not agree to
// download completed ones again, those that are not completed.
std::vector<CTask*> TasksToStart(const std::vector<CTask*>& selected, bool restartCompleted);
// How many of the tasks are completed (DL_STATE_COMPLETED): a start of those asks first.
int CountCompleted(const std::vector<CTask*>& tasks);
// The tasks that resume when the program starts: those neither completed nor failed, in list
// order.
std::vector<CTask*> UnfinishedTasks(const std::list<CTask*>& tasks);

}  // namespace orv
