#pragma once
// "When the queue is done": the queue is done when the downloads that ran or waited have all
// ended by themselves (completed or failed) and nothing runs or waits any more. A queue
// emptied by a stop (the user's, or the schedule's) is not done, and nothing is done at
// start, before anything ran. The window carries the choice out, with a notice the user can
// cancel before the computer suspends or powers off.
#include <list>
#include <string>
#include <unordered_set>

#include "DownloadQueue.h"
#include "Scheduler.h"
#include "model/Task.h"

namespace orv {

// How long the notice before suspending or powering off stays up before it is carried out.
inline constexpr int kWhenDoneNoticeSeconds = 60;

class CQueueDoneWatch {
public:
    // Takes the tasks as they are now (at start): nothing that ended before counts.
    void Seed(const std::list<CTask*>& tasks, const CDownloadQueue& queue);
    // Compares with the last look: true once, at the look where the queue became done.
    bool Update(const std::list<CTask*>& tasks, const CDownloadQueue& queue);

private:
    std::unordered_set<CTask*> m_known;
    std::unordered_set<CTask*> m_busy;  // running or waiting at the last look
    bool m_endedInRun = false;  // a download ended by itself since the queue was last idle
};

// The notice's text: "The downloads are done. The computer will power off in 60 seconds."
// (empty for Nothing, and Quit needs none).
std::u16string WhenDoneNoticeText(EWhenDone choice, int secondsLeft);

}  // namespace orv
