/*
 * Tests RefreshRows and SelectedRowTasks, which mirror a list of tasks onto a row view through
 * ITaskRows. CMemoryRows implements that interface in memory and logs each cell write and row
 * deletion, so the tests can check which writes happened and in what order. RefreshRows adds or
 * deletes rows to match the task count and binds each row to its task. It writes a row's cells
 * only when something changed, and it moves the selection and the current row with their tasks
 * when the list is reordered. Two optional arguments come after the task list: a function giving
 * the error text for failed rows, and a predicate marking tasks as waiting in the queue.
 */
#include "logic/TaskRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <vector>

#include "LogicStubTask.h"
#include "orvanth.h"

namespace orv {
namespace {

using test::CStubTask;

// Rows in memory; every cell write is logged as "row:column".
class CMemoryRows final : public ITaskRows {
public:
    // One row of the view: the task bound to it, its column texts, its tooltip and whether it is
    // selected.
    struct TRow {
        CTask* task = nullptr;
        TRowTexts texts;
        std::u16string tip;
        bool selected = false;
    };
    std::vector<TRow> rows;
    // Each SetCellText call logged as "row:column" in call order, so tests check both which cells
    // were written and the order.
    std::vector<std::string> writes;
    // Indexes passed to DeleteRow, in call order.
    std::vector<int> deleted;

    int RowCount() const override { return static_cast<int>(rows.size()); }
    void AppendRow() override { rows.emplace_back(); }
    void DeleteRow(int row) override {
        deleted.push_back(row);
        // Erasing shifts the later rows up, as a list control does, so an index names a different
        // row after each delete.
        rows.erase(rows.begin() + row);
    }
    void SetRowTask(int row, CTask* task) override { rows[row].task = task; }
    std::u16string CellText(int row, int column) const override {
        return rows[row].texts[column];
    }
    void SetCellText(int row, int column, const std::u16string& text) override {
        writes.push_back(std::to_string(row) + ":" + std::to_string(column));
        rows[row].texts[column] = text;
    }
    void SetRowToolTip(int row, const std::u16string& text) override { rows[row].tip = text; }
    CTask* RowTask(int row) const override { return rows[row].task; }
    bool IsRowSelected(int row) const override { return rows[row].selected; }
    void SetRowSelected(int row, bool selected) override { rows[row].selected = selected; }
    // -1 means no current row; SetCurrentRow only records the index.
    int current = -1;
    int CurrentRow() const override { return current; }
    void SetCurrentRow(int row) override { current = row; }
};

TEST(TaskRowsTest, RowsFollowTheTaskCount) {
    CStubTask a, b, c;
    CMemoryRows rows;
    RefreshRows(rows, {&a, &b, &c});
    ASSERT_EQ(rows.RowCount(), 3);
    EXPECT_EQ(rows.rows[2].task, &c);
    RefreshRows(rows, {&a});
    EXPECT_EQ(rows.RowCount(), 1);
    // Shrinking from 3 rows to 1 deletes row 2 and then row 1; deleting from the back keeps the
    // lower indexes valid while rows are removed.
    EXPECT_EQ(rows.deleted, (std::vector<int>{2, 1}));  // from the last row backwards
    RefreshRows(rows, {});
    EXPECT_EQ(rows.RowCount(), 0);
}

TEST(TaskRowsTest, UnchangedRowIsNotWritten) {
    CStubTask task;
    CMemoryRows rows;
    RefreshRows(rows, {&task});
    rows.writes.clear();
    RefreshRows(rows, {&task});
    // The second refresh with the same task writes nothing, so RefreshRows must compare the new
    // texts with CellText before writing.
    EXPECT_TRUE(rows.writes.empty());
}

TEST(TaskRowsTest, RowIsRewrittenFromTheRightmostChangedColumn) {
    CStubTask task;
    MakeRunning(task, 10000, 1000, 100);
    CMemoryRows rows;
    RefreshRows(rows, {&task});
    rows.writes.clear();
    task.downloaded = 2000;  // changes "Downloaded" and "Time Remaining"
    RefreshRows(rows, {&task});
    // Downloaded 1000 to 2000 changes two columns, and the rightmost changed one is 5, so every
    // column from 5 down to 0 is written, unchanged ones included: six writes.
    EXPECT_EQ(rows.writes, (std::vector<std::string>{"0:5", "0:4", "0:3", "0:2", "0:1", "0:0"}));

    rows.writes.clear();
    task.fileName = u"renamed.bin";  // only the first column
    RefreshRows(rows, {&task});
    // A rename changes only column 0, so the rewrite starts and ends there.
    EXPECT_EQ(rows.writes, (std::vector<std::string>{"0:0"}));

    rows.writes.clear();
    task.speed = 200;  // "Speed" and "Time Remaining"; the columns left of them are written too
    RefreshRows(rows, {&task});
    EXPECT_EQ(rows.writes.front(), "0:5");
    EXPECT_EQ(rows.writes.size(), 6u);
    EXPECT_EQ(rows.rows[0].texts[kColumnSpeed], u"200B/S");
}

TEST(TaskRowsTest, SelectionFollowsTheTaskAfterAnInsertAtTheFront) {
    CStubTask old, added;
    old.fileName = u"old.bin";
    added.fileName = u"new.bin";
    CMemoryRows rows;
    RefreshRows(rows, {&old});
    rows.rows[0].selected = true;
    RefreshRows(rows, {&added, &old});
    ASSERT_EQ(rows.RowCount(), 2);
    EXPECT_FALSE(rows.rows[0].selected);  // the new task's row is not selected...
    EXPECT_EQ(rows.rows[0].task, &added);
    EXPECT_EQ(rows.rows[0].texts[kColumnFileName], u"new.bin");
    EXPECT_TRUE(rows.rows[1].selected);  // ...the selection moved down with its task
    EXPECT_EQ(rows.rows[1].task, &old);
    EXPECT_EQ(rows.rows[1].texts[kColumnFileName], u"old.bin");
    // SelectedRowTasks returns the tasks of the selected rows in row order.
    EXPECT_EQ(SelectedRowTasks(rows), (std::vector<CTask*>{&old}));
}

// Whatever way the rows move, the selected tasks stay selected and no other.
TEST(TaskRowsTest, SelectionFollowsTasksThroughEveryReordering) {
    CStubTask a, b, c, d;
    struct TCase {
        const char* what;
        std::list<CTask*> before;
        std::vector<CTask*> selected;
        std::list<CTask*> after;
    };
    const TCase cases[] = {
        {"two added at the front", {&a, &b}, {&a}, {&c, &d, &a, &b}},
        {"a row above deleted", {&a, &b, &c}, {&c}, {&b, &c}},
        {"moved up", {&a, &b, &c}, {&b, &c}, {&b, &c, &a}},
        {"moved down", {&a, &b, &c}, {&a}, {&b, &a, &c}},
        {"reversed", {&a, &b, &c, &d}, {&a, &d}, {&d, &c, &b, &a}},
        {"nothing selected", {&a, &b}, {}, {&c, &a, &b}},
    };
    // Selection is set by task after the first refresh. The expected list is the selected tasks in
    // their new order: for "reversed", a and d selected become {d, a}.
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.what);
        CMemoryRows rows;
        RefreshRows(rows, test.before);
        for (auto& row : rows.rows)
            row.selected = std::find(test.selected.begin(), test.selected.end(), row.task) !=
                           test.selected.end();
        RefreshRows(rows, test.after);
        std::vector<CTask*> expected;  // in the new row order
        for (CTask* task : test.after) {
            if (std::find(test.selected.begin(), test.selected.end(), task) !=
                test.selected.end())
                expected.push_back(task);
        }
        EXPECT_EQ(SelectedRowTasks(rows), expected);
    }
}

// The row arrow keys go on from stays on its task too; it never moves to another task.
TEST(TaskRowsTest, CurrentRowFollowsItsTask) {
    CStubTask a, b, c, d;
    struct TCase {
        const char* what;
        std::list<CTask*> before;
        CTask* current;  // null: no current row
        std::list<CTask*> after;
        int expected;
    };
    const TCase cases[] = {
        {"one added at the front", {&a, &b, &c}, &b, {&d, &a, &b, &c}, 2},
        {"a row above deleted", {&a, &b, &c}, &c, {&b, &c}, 1},
        {"moved up", {&a, &b, &c}, &c, {&a, &c, &b}, 1},
        {"reversed", {&a, &b, &c, &d}, &a, {&d, &c, &b, &a}, 3},
        {"unchanged", {&a, &b}, &b, {&a, &b}, 1},
        {"no current row", {&a, &b}, nullptr, {&c, &a, &b}, -1},
        // Its task is gone: the list control decides (here it keeps the position).
        {"its task deleted", {&a, &b, &c}, &b, {&a, &c}, 1},
    };
    // The current row is found by its task before the reorder. For "one added at the front", b was
    // row 1 and is row 2 after d is inserted above it.
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.what);
        CMemoryRows rows;
        RefreshRows(rows, test.before);
        for (int row = 0; row < rows.RowCount(); ++row) {
            if (rows.rows[row].task == test.current)
                rows.current = row;
        }
        RefreshRows(rows, test.after);
        EXPECT_EQ(rows.current, test.expected);
        // The row's task is checked only when the current task survives; in "its task deleted" the
        // index stays at 1, which now holds c.
        if (test.expected >= 0 && test.current != nullptr &&
            std::find(test.after.begin(), test.after.end(), test.current) != test.after.end()) {
            EXPECT_EQ(rows.rows[test.expected].task, test.current);
        }
        // Moving the current row must not change the selection, which was empty before the
        // refresh.
        for (const auto& row : rows.rows)
            EXPECT_FALSE(row.selected);  // moving the current row selects nothing
    }
}

TEST(TaskRowsTest, WaitingTaskShowsQueuedUntilItRuns) {
    CStubTask waiting, running;
    waiting.state = DL_STATE_STOPPED;
    test::MakeRunning(running, 100, 10, 5);
    CMemoryRows rows;
    auto queued = [&](CTask*) { return true; };  // both marked as waiting
    // The predicate marks both tasks as waiting, but only the task that is not running shows
    // QUEUED with an empty speed cell; the running one still shows RUNNING.
    RefreshRows(rows, {&waiting, &running}, {}, queued);
    EXPECT_EQ(rows.rows[0].texts[kColumnState], u"QUEUED");
    EXPECT_EQ(rows.rows[0].texts[kColumnSpeed], u"");
    EXPECT_EQ(rows.rows[1].texts[kColumnState], u"RUNNING");  // running wins
    // With no predicate the same stopped task shows STOPPED again.
    RefreshRows(rows, {&waiting, &running});  // no longer waiting
    EXPECT_EQ(rows.rows[0].texts[kColumnState], u"STOPPED");
}

TEST(TaskRowsTest, FailedRowGetsTheErrorTextAsToolTip) {
    CStubTask failed, stopped;
    failed.state = DL_STATE_FAILED;
    failed.errorCode = DL_ERR_HTTP_MALFORMED_HEAD;
    CMemoryRows rows;
    auto text = [](int32_t code) { return code == DL_ERR_HTTP_MALFORMED_HEAD ? u"HTTP error" : u"?"; };
    // The text function is consulted only for the failed row. Its state cell shows FAILED with the
    // error code in parentheses, and the stopped row gets an empty tooltip.
    RefreshRows(rows, {&failed, &stopped}, text);
    EXPECT_EQ(rows.rows[0].tip, u"HTTP error");
    EXPECT_EQ(rows.rows[0].texts[kColumnState], u"FAILED(10003001)");
    EXPECT_EQ(rows.rows[1].tip, u"");
    failed.state = DL_STATE_STOPPED;  // restarted and stopped: the tooltip goes
    // Once the state is no longer FAILED, the refresh clears the tooltip to empty.
    RefreshRows(rows, {&failed, &stopped}, text);
    EXPECT_EQ(rows.rows[0].tip, u"");
}

}  // namespace
}  // namespace orv
