#pragma once
// Which downloads resume when the program starts again: those that were running or waiting
// for a place when it ended (or, after a crash, at the last record), never one the user
// stopped or one that failed. The settings file keeps the record (queue.activeTasks); the
// tasks file stays as other programs read it.
//
// A task is named by what never changes after it was created: a hash of its URL, its save
// folder and the file name the user gave, and, for copies of one download, its place among
// the tasks with the same three (the first is 0). A row position would shift with every task
// added at the front, deleted or moved, and the two files are not written at one instant.
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "model/Task.h"

namespace orv {

// The settings key of the record.
inline constexpr const char* kKeyActiveTasks = "queue.activeTasks";

// "<16 hex digits>.<place>" per active task, in the order of `active` (the order they are to
// start in again), separated by commas; empty when none is active. Only CUrlTask rows are
// recorded.
std::string ActiveTasksRecord(const std::list<CTask*>& tasks,
                              const std::vector<CTask*>& active);

// The tasks of the list that the record names and that are neither completed nor failed, in
// the record's order. Entries that name no task (deleted since, or malformed) are ignored.
std::vector<CTask*> TasksInRecord(const std::list<CTask*>& tasks, std::string_view record);

}  // namespace orv
