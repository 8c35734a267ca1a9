/*
 * Holds the main window's decisions over the task list, computed without a toolkit. Most functions
 * take an optional queue test; when it is absent, nothing counts as waiting. The file covers the
 * tasks Start All and Stop All act on, the row order while sorted, and fill-ins for waiting rows.
 * It also covers the progress map, speed sampling, the tray tooltip and the texts of the
 * questions.
 */
#include "WindowRules.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "DownloadQueue.h"
#include "Notifications.h"
#include "Utf16.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {

namespace {

// An empty std::function is never called; it means nothing is waiting.
bool Queued(const TQueuedTest& isQueued, CTask* task) { return isQueued && isQueued(task); }

bool Active(const TQueuedTest& isQueued, CTask* task) {
    return task->IsRunning() || Queued(isQueued, task);
}

}  // namespace

std::vector<CTask*> TasksForStartAll(const std::list<CTask*>& tasks, const TQueuedTest& isQueued) {
    std::vector<CTask*> result;
    for (CTask* task : tasks) {
        // Failed and stopped tasks are included; only active and completed ones are left out.
        if (!Active(isQueued, task) && task->GetState() != DL_STATE_COMPLETED)
            result.push_back(task);
    }
    return result;
}

std::vector<CTask*> TasksForStopAll(const std::list<CTask*>& tasks, const TQueuedTest& isQueued) {
    std::vector<CTask*> result;
    for (CTask* task : tasks) {
        if (Active(isQueued, task))
            result.push_back(task);
    }
    return result;
}

int ActiveDownloadCount(const std::list<CTask*>& tasks, const TQueuedTest& isQueued) {
    // The exit count is exactly the set Stop All would act on.
    return static_cast<int>(TasksForStopAll(tasks, isQueued).size());
}

std::vector<CTask*> ShownOrder(const std::list<CTask*>& tasks, int column,
                               TSortDirection direction, const TQueuedTest& isQueued) {
    std::vector<CTask*> listed(tasks.begin(), tasks.end());
    if (direction == TSortDirection::None)
        return listed;
    std::vector<TSortKey> keys;
    keys.reserve(listed.size());
    for (CTask* task : listed) {
        const TRowContent content = ComputeRowContent(*task);
        // A running task shows its own state even if the queue test also names it.
        const bool queued = content.state != DL_STATE_RUNNING && Queued(isQueued, task);
        // The key uses the state text as shown, so waiting tasks sort under "QUEUED".
        keys.push_back(SortKeyOf(content, queued ? std::u16string(kQueuedStateText)
                                                 : content.texts[kColumnState]));
    }
    std::vector<CTask*> shown;
    shown.reserve(listed.size());
    // The positions index keys, which run parallel to listed.
    for (int position : SortedPositions(keys, column, direction))
        shown.push_back(listed[static_cast<size_t>(position)]);
    return shown;
}

bool MoveAllowed(const TCommandStates& states, TSortDirection direction, bool anyQueued) {
    // Moves need the delete command enabled; under a sort, only while a waiting task is involved.
    return states.del && (anyQueued || direction == TSortDirection::None);
}

std::u16string UrlFileName(const std::u16string& url) {
    char16_t buffer[1024] = {};
    // One slot is kept back, so a count at the full buffer size is refused.
    const int32_t capacity = static_cast<int32_t>(std::size(buffer)) - 1;
    const int32_t count =
        DlGetUrlFileName(url.data(), static_cast<int32_t>(url.size()), buffer, capacity);
    // Nothing found, an error, or a count above the capacity all give an empty name.
    if (count <= 0 || count > capacity)
        return {};
    return std::u16string(buffer, static_cast<size_t>(count));
}

void FillQueuedRow(CTask& task, TRowContent& content) {
    if (content.texts[kColumnFileName].empty()) {
        // Only URL tasks carry a create parameter; other tasks keep an empty name.
        if (auto* urlTask = dynamic_cast<CUrlTask*>(&task)) {
            const TUrlTaskCreateParameter& parameter = urlTask->CreateParameter();
            content.texts[kColumnFileName] = !parameter.strFileName.empty()
                                                 ? parameter.strFileName
                                                 : UrlFileName(parameter.strUrl);
        }
    }
    // A negative size means the size is not known yet.
    if (content.size < 0)
        content.texts[kColumnSize] = u"?";
}

std::vector<CTask*> StillListed(const std::vector<CTask*>& tasks, const std::list<CTask*>& listed) {
    // A set for lookups; the result keeps the order of tasks.
    const std::unordered_set<CTask*> present(listed.begin(), listed.end());
    std::vector<CTask*> result;
    for (CTask* task : tasks) {
        if (present.count(task) != 0)
            result.push_back(task);
    }
    return result;
}

std::vector<uint8_t> ProgressCellsToShow(std::vector<uint8_t> cells, int32_t got,
                                         bool completed, int64_t fileSize) {
    // The engine filled every cell it was asked for.
    if (got == static_cast<int32_t>(cells.size()))
        return cells;
    // A completed task of unknown size (0 or less), or an unfinished one, gets an empty map.
    if (completed && fileSize > 0)
        std::fill(cells.begin(), cells.end(), static_cast<uint8_t>(DL_CELL_DONE));
    else
        cells.clear();
    return cells;
}

void SampleSpeeds(CSpeedHistory& history, const std::list<CTask*>& tasks) {
    // Every listed task goes into the set, so that Retain drops only the histories of removed
    // tasks.
    std::unordered_set<const void*> listed;
    for (CTask* task : tasks) {
        listed.insert(task);
        const bool running = task->IsRunning();
        // A stopped task with history gets 0, so its samples go on falling to zero.
        if (running || history.Has(task))
            history.Add(task, running ? task->GetSpeed() : 0);
    }
    history.Retain(listed);
}

std::u16string TrayToolTipFor(std::u16string_view program, const std::list<CTask*>& tasks) {
    int running = 0;
    int64_t speed = 0;
    for (CTask* task : tasks) {
        if (!task->IsRunning())
            continue;
        ++running;
        // Negative speeds add nothing to the total.
        speed += std::max<int64_t>(task->GetSpeed(), 0);
    }
    return TrayToolTipText(program, running, speed);
}

TQuestion DownloadAgainQuestion(int completed, size_t selected) {
    TQuestion question;
    question.title = u"Download Again";
    if (completed == 1 && selected == 1) {
        question.text = u"This file has been downloaded already. Download it again?";
        return question;
    }
    const std::u16string count = WideFromNarrow(std::to_string(completed));
    // With 2 completed of 5 selected, the text is "2 of the selected files have been downloaded
    // already. Download them again?" and gets the detail line.
    question.text = (static_cast<size_t>(completed) == selected
                         ? u"The " + count + u" selected files have been downloaded already."
                         : count + u" of the selected files have been downloaded already.") +
                    u" Download them again?";
    if (static_cast<size_t>(completed) < selected)
        question.detail = u"\"No\" starts only the others.";
    return question;
}

TQuestion ExitQuestion(int active) {
    TQuestion question;
    question.title = u"Exit";
    question.text = active == 1 ? std::u16string(u"A download is still running. Stop it and exit?")
                                : WideFromNarrow(std::to_string(active)) +
                                      u" downloads are still running or waiting. Stop them and "
                                      u"exit?";
    question.detail = u"Unfinished downloads resume from where they stopped.";
    return question;
}

TDeleteKinds DeleteKindsOf(const std::vector<CTask*>& tasks) {
    TDeleteKinds kinds;
    for (CTask* task : tasks)
        (task->GetState() == DL_STATE_COMPLETED ? kinds.anyCompleted : kinds.anyUnfinished) = true;
    return kinds;
}

}  // namespace orv
