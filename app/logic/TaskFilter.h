#pragma once
// Organising many downloads: which rows the filter bar and the search box let through, and
// the counts beside the filters. Filtering only hides rows; the list, its order and the
// tasks file stay as they are.
#include <array>
#include <list>
#include <string>
#include <string_view>

#include "TaskRows.h"

namespace orv {

enum class TTaskFilter { All, Downloading, Queued, Completed, Failed, Stopped };
inline constexpr int kTaskFilterCount = 6;

// "All", "Downloading", "Queued", "Completed", "Failed", "Stopped".
const char16_t* TaskFilterTitle(TTaskFilter filter);
// "Completed (3)".
std::u16string TaskFilterLabel(TTaskFilter filter, int count);

// Where a task belongs (never All): running is Downloading whatever the queue says; a task
// waiting for a place is Queued; then Completed, Failed; anything else (new, stopped) Stopped.
TTaskFilter TaskCategory(int32_t state, bool running, bool queued);
bool FilterAccepts(TTaskFilter filter, TTaskFilter category);

// Whether every word of the search (split at white space) occurs in the name or the URL,
// without regard to case (ASCII letters and the Latin-1 letters); an empty search matches all.
bool SearchMatches(std::u16string_view search, std::u16string_view name,
                   std::u16string_view url);

// How many tasks each filter shows (index: the filter), counted over the whole list so that
// the counts do not change while the user types a search.
using TFilterCounts = std::array<int, kTaskFilterCount>;

// The tasks of `ordered` that the filter and the search let through, in the same order; the
// counts (when given) are filled on the way. A URL task is searched by its file name and URL.
std::list<CTask*> FilterTasks(const std::list<CTask*>& ordered, TTaskFilter filter,
                              std::u16string_view search, const TQueuedTest& isQueued,
                              TFilterCounts* counts = nullptr);

}  // namespace orv
