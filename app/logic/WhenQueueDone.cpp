/*
 * Decides from one look at the task list to the next whether the download queue finished by
 * itself. Seed records the known and busy tasks at start, and must come before the first Update.
 * Each Update rebuilds both sets: a task that was busy, or is new, and has now completed or failed
 * marks that something ended. A task that was busy and stopped in any other way marks a stop.
 * WhenDoneNoticeText writes the countdown sentence.
 */
#include "WhenQueueDone.h"

#include "Utf16.h"
#include "orvanth.h"

namespace orv {

namespace {

// Busy means running or waiting in the queue.
bool IsBusy(CTask* task, const CDownloadQueue& queue) {
    return task->IsRunning() || queue.IsQueued(task);
}

bool EndedByItself(int32_t state) {
    return state == DL_STATE_COMPLETED || state == DL_STATE_FAILED;
}

}  // namespace

void CQueueDoneWatch::Seed(const std::list<CTask*>& tasks, const CDownloadQueue& queue) {
    m_known.clear();
    m_busy.clear();
    m_endedInRun = false;
    for (CTask* task : tasks) {
        m_known.insert(task);
        if (IsBusy(task, queue))
            m_busy.insert(task);
    }
}

bool CQueueDoneWatch::Update(const std::list<CTask*>& tasks, const CDownloadQueue& queue) {
    std::unordered_set<CTask*> known, busy;
    bool stopped = false;  // one that ran at the last look was stopped
    for (CTask* task : tasks) {
        known.insert(task);
        if (IsBusy(task, queue)) {
            busy.insert(task);
            continue;
        }
        const bool wasBusy = m_busy.count(task) != 0;
        // A task added since the last look that already ended ran between two looks.
        if ((wasBusy || m_known.count(task) == 0) && EndedByItself(task->GetState()))
            m_endedInRun = true;
        else if (wasBusy)
            stopped = true;
    }
    m_known = std::move(known);
    m_busy = std::move(busy);
    // The verdict waits while anything still runs or waits; m_endedInRun is kept until then.
    if (!m_busy.empty())
        return false;
    const bool done = m_endedInRun && !stopped;
    // Reset, so that one idle spell answers true at most once; a completion seen in the same look
    // as a stop gives false and is forgotten.
    m_endedInRun = false;
    return done;
}

std::u16string WhenDoneNoticeText(EWhenDone choice, int secondsLeft) {
    std::u16string what;
    if (choice == EWhenDone::Suspend)
        what = u"suspend";
    else if (choice == EWhenDone::PowerOff)
        what = u"power off";
    else
        return {};
    return u"The downloads are done. The computer will " + what + u" in " +
           WideFromNarrow(std::to_string(secondsLeft)) +
           (secondsLeft == 1 ? u" second." : u" seconds.");
}

}  // namespace orv
