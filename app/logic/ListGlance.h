#pragma once
// The list at a glance, without a toolkit: sizes and speeds as people read them, the order
// of the rows when the user sorts by a column, and the status bar's summary.
//
// The row texts themselves stay exact byte counts (RowTexts.h); these texts are shown beside
// them, in tooltips, the details pane and the status bar.
#include <cstdint>
#include <string>
#include <vector>

#include "TaskRows.h"

namespace orv {

// "0 B" to "1023 B", then one decimal and the largest binary unit that keeps the number
// below 1024 after rounding: "1.0 KiB", "12.3 MiB", up to TiB ("2048.0 TiB"). Empty for a
// negative (unknown) size.
std::u16string HumanSize(int64_t bytes);
// HumanSize of the bytes per second followed by "/s"; a negative speed counts as 0.
std::u16string HumanSpeed(int64_t bytesPerSecond);
// "4.0 MiB of 12.0 MiB (33.3%)"; without a known size (or a size of 0) only the downloaded
// amount.
std::u16string HumanProgress(int64_t downloaded, int64_t size);
// The status bar's summary: "1.2 MiB/s   2 running, 1 queued, 5 completed, 0 failed".
std::u16string TotalsText(const TListTotals& totals);

// What the rows can be sorted by, read from a task once per sort.
struct TSortKey {
    std::u16string name;
    std::u16string stateText;  // as the row shows it ("QUEUED" included)
    int64_t size = -1;  // -1 unknown
    int64_t downloaded = 0;
    int64_t speed = 0;  // 0 unless running
    int64_t secondsLeft = -1;  // -1 unknown (not running, no speed or no size)
};

TSortKey SortKeyOf(const TRowContent& content, const std::u16string& stateText);

enum class TSortDirection { None, Ascending, Descending };

// -1, 0 or 1 for the order of a and b by the column, ascending. Names compare without regard
// to ASCII case. Unknown sizes and times compare equal to each other.
int CompareSortKeys(const TSortKey& a, const TSortKey& b, int column);

// The positions of keys in the order to show: list order when the direction is None or the
// column is not one of the list's; otherwise by the column, unknown sizes and times after
// every known one in both directions, and equal keys in list order.
std::vector<int> SortedPositions(const std::vector<TSortKey>& keys, int column,
                                 TSortDirection direction);

// The next direction when the user clicks a column's header: a new column starts
// ascending; the same column goes ascending, descending, then back to list order.
TSortDirection NextSortDirection(int sortedColumn, TSortDirection current, int clickedColumn);

}  // namespace orv
