#pragma once
// The main window's rules, without a toolkit: which tasks Start All, Stop All and the exit
// question count, the order of the rows while sorted, the progress map of a task that has no
// engine run, and the questions the window asks. The window only shows what these return.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "Commands.h"
#include "ListGlance.h"
#include "TaskDetails.h"

namespace orv {

// Start All: every task that is neither running, waiting nor completed, in list order.
std::vector<CTask*> TasksForStartAll(const std::list<CTask*>& tasks, const TQueuedTest& isQueued);
// Stop All: the running and the waiting tasks, in list order.
std::vector<CTask*> TasksForStopAll(const std::list<CTask*>& tasks, const TQueuedTest& isQueued);
// The downloads an exit would stop: those running or waiting for a place.
int ActiveDownloadCount(const std::list<CTask*>& tasks, const TQueuedTest& isQueued);

// The tasks in the order of the rows: the list's own order when unsorted, else by the column
// (a waiting task's state counts as "QUEUED"). Sorting is for the eyes only: the list, and so
// the tasks file, keeps its order.
std::vector<CTask*> ShownOrder(const std::list<CTask*>& tasks, int column,
                               TSortDirection direction, const TQueuedTest& isQueued);

// The move commands, while something is selected: waiting tasks move in the queue's line
// under any sort; other tasks move in the list only while it is not sorted, since a move
// would otherwise change only the hidden list order and nothing would be seen.
bool MoveAllowed(const TCommandStates& states, TSortDirection direction, bool anyQueued);

// A waiting row before its download has told more: the name the URL gives (or the one the
// user chose) while the task knows none, and "?" while the size is unknown.
void FillQueuedRow(CTask& task, TRowContent& content);
// The name a download of the URL gets from the URL alone (DlGetUrlFileName); empty when the
// engine finds none.
std::u16string UrlFileName(const std::u16string& url);

// Of `tasks`, those still in `listed`, in the given order: the list may have changed while a
// question was open.
std::vector<CTask*> StillListed(const std::vector<CTask*>& tasks, const std::list<CTask*>& listed);

// The progress map to show from the engine's answer (`got` cells of `cells.size()` asked):
// the engine's cells when it gave them all; without an engine run (after a restart) a
// completed download of known size is whole; otherwise nothing (empty).
std::vector<uint8_t> ProgressCellsToShow(std::vector<uint8_t> cells, int32_t got,
                                         bool completed, int64_t fileSize);

// One speed sample of every running task and of each task sampled before (it reads 0 once
// stopped); tasks no longer listed lose their history.
void SampleSpeeds(CSpeedHistory& history, const std::list<CTask*>& tasks);
// The tray icon's tooltip: the program, the running downloads and their total speed.
std::u16string TrayToolTipFor(std::u16string_view program, const std::list<CTask*>& tasks);

// A question as the window asks it: a title, the question and an optional second text.
struct TQuestion {
    std::u16string title;
    std::u16string text;
    std::u16string detail;

    bool operator==(const TQuestion&) const = default;
};

// Start on a selection holding `completed` downloaded tasks out of `selected`; answered Yes
// (download them again) or No (start only the others, if any).
TQuestion DownloadAgainQuestion(int completed, size_t selected);
// Exit while `active` downloads run or wait (none asks nothing: check the count first).
TQuestion ExitQuestion(int active);

// What the delete confirmation offers: whether some selected tasks are completed (their
// files can go too) and whether some are unfinished (their partial files go unless kept).
struct TDeleteKinds {
    bool anyCompleted = false;
    bool anyUnfinished = false;

    bool operator==(const TDeleteKinds&) const = default;
};
TDeleteKinds DeleteKindsOf(const std::vector<CTask*>& tasks);

}  // namespace orv
