/*
 * The task list widget, one top-level item per row, with column 0's item data holding the row's
 * task pointer, its own tooltip, the last size, downloaded and speed figures and a progress value
 * that CProgressDelegate reads to paint the Downloaded column. The ITaskRows setters compare with
 * what is stored and skip writes that change nothing, so a refresh repaints only changed rows.
 * ApplyToolTips merges each cell's figure tip above the row tip. FitNameColumn gives the name
 * column whatever width the other visible columns leave, after section resizes, folder column
 * toggles and widget resizes. Header clicks only record the sort state and emit sortChanged; the
 * caller reorders the rows.
 */
#include "TasksView.h"

#include <QHeaderView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <algorithm>

#include "QtText.h"

namespace orv {

namespace {

// The task pointer is kept as a quintptr in column 0 and cast back in TaskAt. Every role below
// except kFigureTipRole is read from column 0 only, whatever cell is being painted or asked.
constexpr int kTaskRole = Qt::UserRole;
// Per item (column 0): the row's own tooltip, the figures last shown and the progress.
constexpr int kRowTipRole = Qt::UserRole + 1;
constexpr int kSizeRole = Qt::UserRole + 2;
constexpr int kDownloadedRole = Qt::UserRole + 3;
constexpr int kSpeedRole = Qt::UserRole + 4;
constexpr int kProgressRole = Qt::UserRole + 5;  // 0..1000, -1 no bar
// Per figure cell: its own tooltip, shown above the row's.
constexpr int kFigureTipRole = Qt::UserRole + 6;

// The "Downloaded" cell: a bar of the done share behind the usual text. The text stays where
// and as the plain delegate draws it.
class CProgressDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Without a progress value, or with -1 (size unknown), the cell is drawn by the plain
    // delegate. Otherwise the order is: item background and selection highlight, then track and
    // fill, then the text, so the bar lies between the highlight and the text.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant progress = index.siblingAtColumn(0).data(kProgressRole);
        if (!progress.isValid() || progress.toInt() < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

        // No outline: a vertical edge would cut through the first digit of the text.
        const bool selected = (opt.state & QStyle::State_Selected) != 0;
        // The track is inset 1 px on the left and 2 px on the other sides, so it never touches the
        // row's edges or the next cell.
        const QRect track = opt.rect.adjusted(1, 2, -2, -2);
        QColor base = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Highlight);
        // A dark field needs a stronger tint for the bar to stand out from its track.
        const bool darkField = opt.palette.color(QPalette::Base).lightness() < 128;
        QColor empty = base;
        empty.setAlpha(selected ? 40 : 28);
        QColor fill = base;
        // The fill's alpha is well above the track's 28 or 40, so the done part reads against the
        // empty part; selected rows use the highlighted-text colour as the base.
        fill.setAlpha(selected ? 90 : (darkField ? 150 : 85));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(empty);
        painter->drawRoundedRect(QRectF(track), 2, 2);
        // The product is taken in 64 bits and progress is capped at 1000, so the fill never passes
        // the track. Example: a 200 px track at progress 375 gives 200 * 375 / 1000 = 75 px.
        const int width = static_cast<int>(static_cast<int64_t>(track.width()) *
                                           std::min(progress.toInt(), 1000) / 1000);
        // Below 1000 / width per mille the width rounds down to 0, and only the track is drawn.
        if (width > 0) {
            painter->setBrush(fill);
            painter->drawRoundedRect(QRectF(track.x(), track.y(), width, track.height()), 2, 2);
        }
        painter->restore();

        // The same inner margin as the plain delegate, so that texts line up across rows.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        // The text rect is the style's text sub-rect narrowed by the margin on both sides. The
        // text is elided to that width, so a long figure never runs past the cell.
        const QRect textRect =
            style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget)
                .adjusted(margin, 0, -margin, 0);
        const QString text = opt.fontMetrics.elidedText(opt.text, opt.textElideMode,
                                                         textRect.width());
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(textRect, static_cast<int>(opt.displayAlignment), text);
        painter->restore();
    }
};

// An empty part returns the other unchanged, so no stray newline appears when a cell has only a
// figure tip or only a row tip.
QString Joined(const QString& first, const QString& second) {
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    return first + QLatin1Char('\n') + second;
}

}  // namespace

CTasksView::CTasksView(QWidget* parent) : QTreeWidget(parent) {
    // One column more than kTaskColumns lists: the last one is kFolderColumn.
    setColumnCount(kColumnCount + 1);
    QStringList titles;
    for (const TColumnInfo& column : kTaskColumns)
        titles << ToQString(column.title);
    titles << QStringLiteral("Folder");
    setHeaderLabels(titles);
    // The last section does not stretch because FitNameColumn hands the leftover width to the name
    // column instead.
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < kColumnCount; ++column)
        header()->resizeSection(column, kTaskColumns[column].width);
    header()->resizeSection(kFolderColumn, 200);
    header()->setSectionHidden(kFolderColumn, true);
    header()->setMinimumSectionSize(24);
    // The name column is left out because FitNameColumn resizes it itself, and that resize would
    // otherwise trigger another fit.
    connect(header(), &QHeaderView::sectionResized, this, [this](int column) {
        if (column != kColumnFileName)
            FitNameColumn();
    });
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setContextMenuPolicy(Qt::NoContextMenu);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // The delegate is parented to the view, so Qt deletes it with the view.
    setItemDelegateForColumn(kColumnDownloaded, new CProgressDelegate(this));
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    // NextSortDirection works from the stored column and direction, so repeated clicks on one
    // header step through its directions.
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
        SetSort(column, NextSortDirection(m_sortColumn, m_sortDirection, column));
        emit sortChanged();
    });
    // TaskAt can return null for a row that has no task yet; then no signal is sent.
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (CTask* task = TaskAt(indexOfTopLevelItem(item)))
            emit taskActivated(task);
    });
}

// selectedItems is not in row order, so the rows are sorted before their tasks are collected. Rows
// without a task are skipped.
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

// The selection is read again after each deletion because deleting an item shifts the indices of
// the rows after it and drops the item from the selection. The loop ends when nothing is selected.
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
    // The walk goes from the end so that deleting a row leaves the indices of the rows not yet
    // visited unchanged.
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
    // The same pointer returns early, so a refresh does not rewrite the folder text. A missing row
    // is ignored. A null task clears the folder cell and its tooltip.
    if (item == nullptr || item->data(0, kTaskRole) == value)
        return;
    item->setData(0, kTaskRole, value);
    // A task's folder never changes: written when the row gets its task.
    const QString folder = task != nullptr ? ToQString(task->GetSavePath()) : QString();
    item->setText(kFolderColumn, folder);
    item->setToolTip(kFolderColumn, folder);
}

bool CTasksView::FolderColumnShown() const { return !header()->isSectionHidden(kFolderColumn); }

void CTasksView::SetFolderColumnShown(bool shown) {
    header()->setSectionHidden(kFolderColumn, !shown);
    FitNameColumn();
}

void CTasksView::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    FitNameColumn();
}

// m_fitting blocks re-entry while resizeSection runs. Example: a viewport of 800 px with 500 px of
// other visible columns gives the name column 300 px. With 780 px of others and an average
// character width of 7, the name column gets the floor of 7 * 16 = 112 px.
void CTasksView::FitNameColumn() {
    // Until shown the viewport has no width of its own yet; the show's resize fits it.
    if (m_fitting || !isVisible())
        return;
    m_fitting = true;
    int others = 0;
    for (int column = 0; column < columnCount(); ++column) {
        if (column != kColumnFileName && !header()->isSectionHidden(column))
            others += header()->sectionSize(column);
    }
    // Below this the name column keeps its width and the list scrolls sideways instead.
    const int least = fontMetrics().averageCharWidth() * 16;
    header()->resizeSection(kColumnFileName, std::max(least, viewport()->width() - others));
    m_fitting = false;
}

std::u16string CTasksView::CellText(int row, int column) const {
    QTreeWidgetItem* item = topLevelItem(row);
    // A missing row reads as an empty string, and SetCellText ignores it.
    return item != nullptr ? FromQString(item->text(column)) : std::u16string();
}

void CTasksView::SetCellText(int row, int column, const std::u16string& text) {
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setText(column, ToQString(text));
}

void CTasksView::SetRowToolTip(int row, const std::u16string& text) {
    QTreeWidgetItem* item = topLevelItem(row);
    const QString tip = ToQString(text);
    // An unchanged tip returns before ApplyToolTips, so a refresh that repeats the tooltip touches
    // no cell.
    if (item == nullptr || item->data(0, kRowTipRole).toString() == tip)
        return;
    item->setData(0, kRowTipRole, tip);
    ApplyToolTips(item);
}

void CTasksView::ApplyToolTips(QTreeWidgetItem* item) {
    const QString rowTip = item->data(0, kRowTipRole).toString();
    // Only the list's own columns are merged. The folder column keeps the tooltip SetRowTask gave
    // it.
    for (int column = 0; column < kColumnCount; ++column) {
        const QString tip = Joined(item->data(column, kFigureTipRole).toString(), rowTip);
        if (item->toolTip(column) != tip)
            item->setToolTip(column, tip);
    }
}

void CTasksView::SetRowFigures(int row, const TRowContent& content) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr)
        return;
    // Speed is stored as -1 when the task is not running, so stopping a task counts as a change
    // even if its last speed is unchanged.
    const qlonglong speed = content.running ? content.speed : -1;
    // kSizeRole is invalid until the first call, which forces the first write.
    if (item->data(0, kSizeRole).isValid() &&
        item->data(0, kSizeRole).toLongLong() == content.size &&
        item->data(0, kDownloadedRole).toLongLong() == content.downloaded &&
        item->data(0, kSpeedRole).toLongLong() == speed)
        return;  // nothing to repaint
    item->setData(0, kSizeRole, qlonglong(content.size));
    item->setData(0, kDownloadedRole, qlonglong(content.downloaded));
    item->setData(0, kSpeedRole, speed);
    int progress = -1;
    // Only a known, positive size gives a bar. Downloaded is clamped to 0..size. Example: size
    // 2000 with 500 downloaded gives 500 * 1000 / 2000 = 250, and 2500 downloaded gives 1000.
    if (content.size > 0) {
        const int64_t done = std::clamp<int64_t>(content.downloaded, 0, content.size);
        progress = static_cast<int>(done * 1000 / content.size);
    }
    // An unset role reads as 0, so the validity test makes sure a first progress of 0 is still
    // stored.
    if (item->data(0, kProgressRole).toInt() != progress ||
        !item->data(0, kProgressRole).isValid())
        item->setData(0, kProgressRole, progress);
    // The size tip stays empty while the size is negative, so the Size cell then shows only the
    // row tip.
    QString sizeTip;
    if (content.size >= 0)
        sizeTip = ToQString(HumanSize(content.size)) +
                  QStringLiteral(" (%1 bytes)").arg(qlonglong(content.size));
    item->setData(kColumnSize, kFigureTipRole, sizeTip);
    item->setData(kColumnDownloaded, kFigureTipRole,
                  ToQString(HumanProgress(content.downloaded, content.size)));
    item->setData(kColumnSpeed, kFigureTipRole,
                  content.running ? ToQString(HumanSpeed(content.speed)) : QString());
    ApplyToolTips(item);
}

int CTasksView::RowProgress(int row) const {
    QTreeWidgetItem* item = topLevelItem(row);
    // -1 for a missing row or one whose figures were never set.
    if (item == nullptr || !item->data(0, kProgressRole).isValid())
        return -1;
    return item->data(0, kProgressRole).toInt();
}

void CTasksView::SetSort(int column, TSortDirection direction) {
    // An out-of-range column turns into no sorting, which stores column -1 and hides the header's
    // indicator.
    if (column < 0 || column >= kColumnCount)
        direction = TSortDirection::None;
    m_sortColumn = direction == TSortDirection::None ? -1 : column;
    m_sortDirection = direction;
    header()->setSortIndicatorShown(direction != TSortDirection::None);
    if (direction != TSortDirection::None)
        header()->setSortIndicator(column, direction == TSortDirection::Ascending
                                               ? Qt::AscendingOrder
                                               : Qt::DescendingOrder);
}

bool CTasksView::IsRowSelected(int row) const {
    QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr && item->isSelected();
}

void CTasksView::SetRowSelected(int row, bool selected) {
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setSelected(selected);
}

int CTasksView::CurrentRow() const {
    const QModelIndex current = currentIndex();
    // For these flat rows the model row of the current index is the row number; -1 means there is
    // no current item.
    return current.isValid() ? current.row() : -1;
}

void CTasksView::SetCurrentRow(int row) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr || selectionModel() == nullptr)
        return;
    // setCurrentIndex also moves the anchor that Shift+arrow and Shift+click extend from, but
    // replaces the selection: the selection is put back at once, unseen by listeners, since
    // it is the same set of tasks.
    const QItemSelection kept = selectionModel()->selection();
    {
        const QSignalBlocker blocker(selectionModel());
        // The current column is kept, or column 0 when there is none.
        setCurrentIndex(indexFromItem(item, std::max(currentColumn(), 0)));
        selectionModel()->select(kept, QItemSelectionModel::ClearAndSelect);
    }
    // With the selection model's signals blocked, the view does not hear about the change, so the
    // viewport is repainted by hand to show the moved focus.
    viewport()->update();
}

}  // namespace orv
