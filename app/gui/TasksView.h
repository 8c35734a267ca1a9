#pragma once
// CTasksView: the task list, a report-style list with one row per task and full-row,
// multiple selection. Row i carries the pointer of the task it showed at the last refresh;
// the refresh itself (logic/TaskRows.h) decides what is written and moves the selection with
// the tasks.
#include <QTreeWidget>
#include <vector>

#include "logic/ListGlance.h"
#include "logic/TaskRows.h"

namespace orv {

class CTasksView final : public QTreeWidget, public ITaskRows {
    Q_OBJECT

public:
    explicit CTasksView(QWidget* parent = nullptr);

    // The tasks of the selected rows, in ascending row order.
    std::vector<CTask*> GetSelectedTasks() const;
    CTask* TaskAt(int row) const;
    // Removes the selected rows, the first selected one at a time.
    void RemoveSelectedRows();
    // Removes the rows that show any of the tasks (before those tasks are destroyed).
    void RemoveRowsOf(const std::vector<CTask*>& tasks);
    // Forgets every row and its task pointer (when the tasks are gone).
    void ClearRows();

    int RowCount() const override;
    void AppendRow() override;
    void DeleteRow(int row) override;
    void SetRowTask(int row, CTask* task) override;
    std::u16string CellText(int row, int column) const override;
    void SetCellText(int row, int column, const std::u16string& text) override;
    void SetRowToolTip(int row, const std::u16string& text) override;
    CTask* RowTask(int row) const override { return TaskAt(row); }
    bool IsRowSelected(int row) const override;
    void SetRowSelected(int row, bool selected) override;
    void SetRowFigures(int row, const TRowContent& content) override;
    int CurrentRow() const override;
    void SetCurrentRow(int row) override;

    // The share of a row's download that is done, 0 to 1000; -1 while the size is unknown.
    int RowProgress(int row) const;
    // Sorting chosen by clicking the headers; the rows' order itself is the caller's.
    int SortColumn() const { return m_sortColumn; }
    TSortDirection SortDirection() const { return m_sortDirection; }
    void SetSort(int column, TSortDirection direction);

    // The "Folder" column after the list's own columns (hidden by default): tells apart two
    // tasks of the same name. Its text is the task's save folder.
    static constexpr int kFolderColumn = kColumnCount;
    bool FolderColumnShown() const;
    void SetFolderColumnShown(bool shown);

protected:
    void resizeEvent(QResizeEvent* event) override;

signals:
    // A double-click on a row (not on the empty area below the rows).
    void taskActivated(CTask* task);
    // The user clicked a header: the rows are to be shown in the new order.
    void sortChanged();

private:
    void ApplyToolTips(QTreeWidgetItem* item);
    // The name column takes the width the other columns leave (at least its minimum), so
    // the columns fill the list's width.
    void FitNameColumn();
    bool m_fitting = false;

    int m_sortColumn = -1;
    TSortDirection m_sortDirection = TSortDirection::None;
};

}  // namespace orv
