/*
 * Brings a row view in line with an ordered task list and sums the status bar's totals.
 * RefreshRows binds each row to its task, computes the row's content, replaces the state text for
 * queued tasks, lets the caller adjust it, then restores the selection and the current row by task
 * pointer so that they follow tasks that moved.
 */
#include "TaskRows.h"

#include <unordered_set>

#include "DownloadQueue.h"
#include "WindowRules.h"
#include "orvanth.h"

namespace orv {

namespace {

void MatchRowCount(ITaskRows& rows, int count) {
    // Deletes surplus rows from the bottom so the indexes of the rows kept do not shift, then
    // appends rows until the count matches.
    for (int row = rows.RowCount() - 1; row >= count; --row)
        rows.DeleteRow(row);
    while (rows.RowCount() < count)
        rows.AppendRow();
}

void WriteTexts(ITaskRows& rows, int row, const TRowTexts& texts) {
    bool written = false;
    // Walks the columns from the last one, skipping unchanged cells only until the first
    // difference; from there every lower column is written, so with only column 2 changed, columns
    // 2, 1 and 0 are set.
    for (int column = kColumnCount - 1; column >= 0; --column) {
        if (!written && rows.CellText(row, column) == texts[column])
            continue;
        rows.SetCellText(row, column, texts[column]);
        written = true;
    }
}

void AddToTotals(TListTotals& totals, const TRowContent& content, bool queued) {
    // A queued task counts only as queued, never by its state; speed is added only for a running
    // task with a positive speed.
    if (queued)
        ++totals.queued;
    else if (content.state == DL_STATE_RUNNING)
        ++totals.running;
    else if (content.state == DL_STATE_COMPLETED)
        ++totals.completed;
    else if (content.state == DL_STATE_FAILED)
        ++totals.failed;
    if (content.running && content.speed > 0)
        totals.speed += content.speed;
}

}  // namespace

TListTotals ListTotals(const std::list<CTask*>& tasks, const TQueuedTest& isQueued) {
    TListTotals sums;
    for (CTask* task : tasks) {
        const TRowContent content = ComputeRowContent(*task);
        AddToTotals(sums, content,
                    isQueued && content.state != DL_STATE_RUNNING && isQueued(task));
    }
    return sums;
}

std::vector<CTask*> SelectedRowTasks(const ITaskRows& rows) {
    std::vector<CTask*> selected;
    const int count = rows.RowCount();
    for (int row = 0; row < count; ++row) {
        if (!rows.IsRowSelected(row))
            continue;
        if (CTask* task = rows.RowTask(row))
            selected.push_back(task);
    }
    return selected;
}

void RefreshRows(ITaskRows& rows, const std::list<CTask*>& tasks,
                 const TErrorTextSource& errorText, const TQueuedTest& isQueued,
                 TListTotals* totals, const TRowAdjust& adjust) {
    // The pointers are only compared. Deleting removes the rows of the tasks it destroys
    // first, so no selected row holds the pointer of a destroyed task here.
    const std::vector<CTask*> before = SelectedRowTasks(rows);
    const std::unordered_set<CTask*> selected(before.begin(), before.end());
    const int currentBefore = rows.CurrentRow();
    CTask* const current = currentBefore >= 0 && currentBefore < rows.RowCount()
                               ? rows.RowTask(currentBefore)
                               : nullptr;
    int currentAfter = -1;
    MatchRowCount(rows, static_cast<int>(tasks.size()));
    TListTotals sums;
    int row = 0;
    for (CTask* task : tasks) {
        rows.SetRowTask(row, task);
        TRowContent content = ComputeRowContent(*task);
        const bool queued = isQueued && content.state != DL_STATE_RUNNING && isQueued(task);
        if (queued) {
            content.texts[kColumnState] = kQueuedStateText;
            FillQueuedRow(*task, content);
        }
        if (adjust)
            adjust(*task, content, queued);
        WriteTexts(rows, row, content.texts);
        rows.SetRowFigures(row, content);
        AddToTotals(sums, content, queued);
        if (task == current)
            currentAfter = row;
        const bool wanted = selected.count(task) != 0;
        if (rows.IsRowSelected(row) != wanted)
            rows.SetRowSelected(row, wanted);
        std::u16string tip;
        // The tip is set on every row, so a row that is no longer failed gets an empty tip.
        if (content.state == DL_STATE_FAILED && errorText)
            tip = errorText(content.errorCode);
        rows.SetRowToolTip(row, tip);
        ++row;
    }
    // The current row is moved only when its task is still listed; otherwise it stays where the
    // view has it.
    if (current != nullptr && currentAfter >= 0 && rows.CurrentRow() != currentAfter)
        rows.SetCurrentRow(currentAfter);
    if (totals != nullptr)
        *totals = sums;
}

}  // namespace orv
