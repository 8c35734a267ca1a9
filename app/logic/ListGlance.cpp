/*
 * Formats sizes, speeds, progress and totals for the task list and orders its rows. SortKeyOf
 * reduces each row to a TSortKey. SortedPositions stable-sorts row indexes by one column through
 * CompareSortKeys. Rows with an unknown size or remaining time are kept after all known ones in
 * either direction. NextSortDirection turns repeated header clicks into ascending, descending,
 * then none.
 */
#include "ListGlance.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace orv {

namespace {

// Maps each byte to the code unit of the same value, enough for the digits and unit names built in
// this file.
std::u16string Widen(const char* text) {
    std::u16string wide;
    for (; *text != '\0'; ++text)
        wide += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return wide;
}

std::u16string Number(int64_t value) { return Widen(std::to_string(value).c_str()); }

// Only A to Z are folded, so names differ in case-blind order for ASCII letters alone.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

int CompareNames(const std::u16string& a, const std::u16string& b) {
    const size_t count = std::min(a.size(), b.size());
    for (size_t i = 0; i < count; ++i) {
        const char16_t x = Lower(a[i]);
        const char16_t y = Lower(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // On a shared prefix the shorter name sorts first: "ab" before "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename T>
int Compare(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// A negative size or remaining time stands for unknown in those two columns.
bool IsUnknown(const TSortKey& key, int column) {
    return (column == kColumnSize && key.size < 0) ||
           (column == kColumnTimeRemaining && key.secondsLeft < 0);
}

}  // namespace

std::u16string HumanSize(int64_t bytes) {
    if (bytes < 0)
        return {};
    if (bytes < 1024)
        return Number(bytes) + u" B";
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // Rounding to one decimal may reach 1024 ("1024.0 KiB"): that is the next unit's 1.0.
    while (unit + 1 < std::size(kUnits) && value * 10.0 + 0.5 >= 1024.0 * 10.0) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
    return Widen(buffer);
}

std::u16string HumanSpeed(int64_t bytesPerSecond) {
    return HumanSize(std::max<int64_t>(bytesPerSecond, 0)) + u"/s";
}

std::u16string HumanProgress(int64_t downloaded, int64_t size) {
    std::u16string text = HumanSize(std::max<int64_t>(downloaded, 0));
    // Without a known positive size only the downloaded amount is shown, e.g. "5.0 MiB" with no
    // total or percent.
    if (size <= 0)
        return text;
    char percent[32];
    std::snprintf(percent, sizeof percent, " (%.1f%%)",
                  static_cast<double>(downloaded) * 100.0 / static_cast<double>(size));
    return text + u" of " + HumanSize(size) + Widen(percent);
}

std::u16string TotalsText(const TListTotals& totals) {
    return HumanSpeed(totals.speed) + u"   " + Number(totals.running) + u" running, " +
           Number(totals.queued) + u" queued, " + Number(totals.completed) + u" completed, " +
           Number(totals.failed) + u" failed";
}

TSortKey SortKeyOf(const TRowContent& content, const std::u16string& stateText) {
    TSortKey key;
    key.name = content.texts[kColumnFileName];
    key.stateText = stateText;
    key.size = content.size;
    key.downloaded = content.downloaded;
    // A row that is not running sorts as speed 0 whatever speed it last reported.
    key.speed = content.running ? content.speed : 0;
    if (content.running && content.speed > 0 && content.size >= 0)
        key.secondsLeft = std::max<int64_t>(content.size - content.downloaded, 0) / content.speed;
    return key;
}

int CompareSortKeys(const TSortKey& a, const TSortKey& b, int column) {
    switch (column) {
    case kColumnFileName:
        return CompareNames(a.name, b.name);
    case kColumnState:
        return Compare(a.stateText, b.stateText);
    case kColumnSize:
        // All negative values fold to -1 and so compare equal.
        return Compare(std::max<int64_t>(a.size, -1), std::max<int64_t>(b.size, -1));
    case kColumnDownloaded:
        return Compare(a.downloaded, b.downloaded);
    case kColumnSpeed:
        return Compare(a.speed, b.speed);
    case kColumnTimeRemaining:
        return Compare(std::max<int64_t>(a.secondsLeft, -1),
                       std::max<int64_t>(b.secondsLeft, -1));
    default:
        return 0;
    }
}

std::vector<int> SortedPositions(const std::vector<TSortKey>& keys, int column,
                                 TSortDirection direction) {
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    // No direction or a column out of range keeps the rows in list order.
    if (direction == TSortDirection::None || column < 0 || column >= kColumnCount)
        return order;
    const bool descending = direction == TSortDirection::Descending;
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        const TSortKey& a = keys[static_cast<size_t>(x)];
        const TSortKey& b = keys[static_cast<size_t>(y)];
        const bool unknownA = IsUnknown(a, column);
        const bool unknownB = IsUnknown(b, column);
        // Unknown sorts after known in both directions; two unknowns are equal, so the stable sort
        // keeps their list order.
        if (unknownA || unknownB)
            return !unknownA && unknownB;
        const int result = CompareSortKeys(a, b, column);
        return descending ? result > 0 : result < 0;
    });
    return order;
}

TSortDirection NextSortDirection(int sortedColumn, TSortDirection current, int clickedColumn) {
    // Clicking a new column always starts ascending; clicking the sorted one cycles ascending,
    // descending, none.
    if (sortedColumn != clickedColumn || current == TSortDirection::None)
        return TSortDirection::Ascending;
    return current == TSortDirection::Ascending ? TSortDirection::Descending
                                                : TSortDirection::None;
}

}  // namespace orv
