#pragma once
// Keeping the rows of the task list in step with the task list, without a toolkit.
//
// Row i always shows the i-th task, and the selection belongs to tasks, not to positions: a
// selected task stays selected wherever its row moves (a task added at the front moves every
// row down by one), so a command always acts on the tasks the user sees selected.
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "RowTexts.h"

namespace orv {

// The list control as the refresh sees it: rows of kColumnCount texts, each row carrying a
// task pointer and a tooltip.
class ITaskRows {
public:
    virtual ~ITaskRows() = default;

    virtual int RowCount() const = 0;
    virtual void AppendRow() = 0;  // a row of empty texts at the end
    virtual void DeleteRow(int row) = 0;
    virtual void SetRowTask(int row, CTask* task) = 0;
    virtual std::u16string CellText(int row, int column) const = 0;
    virtual void SetCellText(int row, int column, const std::u16string& text) = 0;
    virtual void SetRowToolTip(int row, const std::u16string& text) = 0;
    virtual CTask* RowTask(int row) const = 0;  // as last set; null for a new row
    virtual bool IsRowSelected(int row) const = 0;
    virtual void SetRowSelected(int row, bool selected) = 0;
    // The numbers behind the row's texts (for a progress bar and tooltips); ignored by
    // default.
    virtual void SetRowFigures(int row, const TRowContent& content) {
        (void)row;
        (void)content;
    }
    // The row keyboard moves start from (-1: none), and moving it without touching the
    // selection; a list without one keeps the defaults.
    virtual int CurrentRow() const { return -1; }
    virtual void SetCurrentRow(int row) { (void)row; }
};

// What the status bar sums up over the whole list.
struct TListTotals {
    int running = 0;
    int queued = 0;
    int completed = 0;
    int failed = 0;
    int64_t speed = 0;  // of the running downloads, bytes per second

    bool operator==(const TListTotals&) const = default;
};

// The description of an engine error code (DlGetErrorText in the program).
using TErrorTextSource = std::function<std::u16string(int32_t code)>;
// Whether a task waits in the download queue.
using TQueuedTest = std::function<bool(CTask* task)>;

// Makes the row count equal to the task count (deleting from the last row backwards or
// appending empty rows), then for each row sets its task and writes its texts from the last
// column to the first: columns whose text is unchanged are skipped only until the first one
// is written; from there on every column to its left is written. A failed task's row gets
// the error description as its tooltip (when errorText is given), every other row none. A
// waiting task that does not run shows "QUEUED" as its state. The rows whose tasks were
// selected before are the selected rows after, wherever those tasks moved, and the current
// row stays on its task too (so that arrow keys go on from there). When totals is
// given it receives the sums of the rows just written.
// `adjust`, when given, may rewrite a row's texts (a view option) before they are written.
using TRowAdjust = std::function<void(CTask& task, TRowContent& content, bool queued)>;
void RefreshRows(ITaskRows& rows, const std::list<CTask*>& tasks,
                 const TErrorTextSource& errorText = {}, const TQueuedTest& isQueued = {},
                 TListTotals* totals = nullptr, const TRowAdjust& adjust = {});

// The status bar's sums over the tasks, counted as RefreshRows counts the rows it writes:
// for the whole list while a filter shows only some of it.
TListTotals ListTotals(const std::list<CTask*>& tasks, const TQueuedTest& isQueued);

// The tasks of the selected rows, in row order.
std::vector<CTask*> SelectedRowTasks(const ITaskRows& rows);

}  // namespace orv
