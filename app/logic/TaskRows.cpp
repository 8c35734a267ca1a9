#include "TaskRows.h"

namespace orv {

namespace {

constexpr int32_t kStateFailed = 4;

void MatchRowCount(ITaskRows& rows, int count) {
    for (int row = rows.RowCount() - 1; row >= count; --row)
        rows.DeleteRow(row);
    while (rows.RowCount() < count)
        rows.AppendRow();
}

void WriteTexts(ITaskRows& rows, int row, const TRowTexts& texts) {
    bool written = false;
    for (int column = kColumnCount - 1; column >= 0; --column) {
        if (!written && rows.CellText(row, column) == texts[column])
            continue;
        rows.SetCellText(row, column, texts[column]);
        written = true;
    }
}

}  // namespace

void RefreshRows(ITaskRows& rows, const std::list<CTask*>& tasks,
                 const TErrorTextSource& errorText) {
    MatchRowCount(rows, static_cast<int>(tasks.size()));
    int row = 0;
    for (CTask* task : tasks) {
        rows.SetRowTask(row, task);
        const TRowContent content = ComputeRowContent(*task);
        WriteTexts(rows, row, content.texts);
        std::u16string tip;
        if (content.state == kStateFailed && errorText)
            tip = errorText(content.errorCode);
        rows.SetRowToolTip(row, tip);
        ++row;
    }
}

}  // namespace orv
