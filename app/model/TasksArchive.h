#pragma once
// The archive stream of the tasks file (before newline translation).
//
// After the header: TasksManager (class 0, preamble 0 0); the list (class 2, preamble 0 0),
// u32 count, u32 element version 0 (absent in archives older than version 4); then per task:
// i16 class number 1 (CUrlTask), its preamble 1 0 before the first task only, u32 object
// number (0, 1, 2, ...), the CTask base (class 3) with nReserved, the state (i32), the create
// parameter (class 4) and the download info (class 5). Classes 3 to 5 have their preamble
// 0 0 before the first task only.
#include <functional>
#include <list>
#include <string>
#include <string_view>

#include "UrlTask.h"

namespace orv {

// The state a task is saved with: 3 and 4 as they are, anything else as 5 (stopped), since a
// download that was running or never started is not running after a restart.
int32_t SavedState(int32_t state);

std::string EncodeTasksArchive(const std::list<CTask*>& tasks);

// Decodes a tasks stream, handing each completely read task to onTask in file order. Stops at
// the first fault; returns true only when the whole list was read.
bool DecodeTasksArchive(std::string_view stream,
                        const std::function<void(const TSavedUrlTask&)>& onTask);

}  // namespace orv
