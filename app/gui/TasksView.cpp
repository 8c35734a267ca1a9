#include "TasksView.h"

#include <QHeaderView>
#include <algorithm>

#include "QtText.h"

namespace orv {

namespace {

constexpr int kTaskRole = Qt::UserRole;

}  // namespace

CTasksView::CTasksView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(kColumnCount);
    QStringList titles;
    for (const TColumnInfo& column : kTaskColumns)
        titles << ToQString(column.title);
    setHeaderLabels(titles);
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < kColumnCount; ++column)
        header()->resizeSection(column, kTaskColumns[column].width);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setContextMenuPolicy(Qt::NoContextMenu);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (CTask* task = TaskAt(indexOfTopLevelItem(item)))
            emit taskActivated(task);
    });
}

std::vector<CTask*> CTasksView::GetSelectedTasks() const {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : selectedItems())
        rows.push_back(indexOfTopLevelItem(item));
    std::sort(rows.begin(), rows.end());
    std::vector<CTask*> tasks;
    for (int row : rows) {
        if (CTask* task = TaskAt(row))
            tasks.push_back(task);
    }
    return tasks;
}

CTask* CTasksView::TaskAt(int row) const {
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr)
        return nullptr;
    return reinterpret_cast<CTask*>(item->data(0, kTaskRole).value<quintptr>());
}

void CTasksView::RemoveSelectedRows() {
    for (;;) {
        const QList<QTreeWidgetItem*> selected = selectedItems();
        if (selected.isEmpty())
            return;
        int first = topLevelItemCount();
        for (QTreeWidgetItem* item : selected)
            first = std::min(first, indexOfTopLevelItem(item));
        delete takeTopLevelItem(first);
    }
}

void CTasksView::RemoveRowsOf(const std::vector<CTask*>& tasks) {
    for (int row = topLevelItemCount() - 1; row >= 0; --row) {
        if (std::find(tasks.begin(), tasks.end(), TaskAt(row)) != tasks.end())
            delete takeTopLevelItem(row);
    }
}

void CTasksView::ClearRows() {
    while (topLevelItemCount() > 0)
        delete takeTopLevelItem(topLevelItemCount() - 1);
}

int CTasksView::RowCount() const { return topLevelItemCount(); }

void CTasksView::AppendRow() { addTopLevelItem(new QTreeWidgetItem()); }

void CTasksView::DeleteRow(int row) { delete takeTopLevelItem(row); }

void CTasksView::SetRowTask(int row, CTask* task) {
    QTreeWidgetItem* item = topLevelItem(row);
    const QVariant value = QVariant::fromValue(reinterpret_cast<quintptr>(task));
    if (item != nullptr && item->data(0, kTaskRole) != value)
        item->setData(0, kTaskRole, value);
}

std::u16string CTasksView::CellText(int row, int column) const {
    QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr ? FromQString(item->text(column)) : std::u16string();
}

void CTasksView::SetCellText(int row, int column, const std::u16string& text) {
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setText(column, ToQString(text));
}

void CTasksView::SetRowToolTip(int row, const std::u16string& text) {
    QTreeWidgetItem* item = topLevelItem(row);
    const QString tip = ToQString(text);
    if (item == nullptr || item->toolTip(0) == tip)
        return;
    for (int column = 0; column < kColumnCount; ++column)
        item->setToolTip(column, tip);
}

bool CTasksView::IsRowSelected(int row) const {
    QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr && item->isSelected();
}

void CTasksView::SetRowSelected(int row, bool selected) {
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setSelected(selected);
}

}  // namespace orv
