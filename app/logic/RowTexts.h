#pragma once
// The six texts of a task's row in the task list, computed from the task alone.
//
// Sizes are bytes (-1: not yet known), speeds bytes per second. The texts are ASCII apart from
// the file name, which is shown as the engine reported it.
#include <array>
#include <cstdint>
#include <string>

#include "model/Task.h"

namespace orv {

enum TTaskColumn : int {
    kColumnFileName = 0,
    kColumnState,
    kColumnSize,
    kColumnDownloaded,
    kColumnSpeed,
    kColumnTimeRemaining,
    kColumnCount
};

struct TColumnInfo {
    const char16_t* title;
    int width;  // pixels at the normal font size
};

// Titles and widths, left to right.
extern const std::array<TColumnInfo, kColumnCount> kTaskColumns;

using TRowTexts = std::array<std::u16string, kColumnCount>;

// "RUNNING" (2), "SUCCESS" (3), "FAILED(<code>)" (4), "STOPPED" (anything else).
std::u16string StateText(int32_t state, int32_t errorCode);
// Empty while the size is unknown (-1), else the decimal number.
std::u16string SizeText(int64_t size);
// The decimal count, then "(%<percent with one decimal>)" when the size is known and not 0.
std::u16string DownloadedText(int64_t downloaded, int64_t size);
// "<n>B/S" up to 1023, "<n/1024 with two decimals>K/S" above; empty when not running.
std::u16string SpeedText(int64_t speed, bool running);
// "hh:mm:ss" (hours unbounded) of (size - downloaded) / speed; empty unless the speed is not
// 0, the size is known and the task is running.
std::u16string TimeRemainingText(int64_t size, int64_t downloaded, int64_t speed, bool running);

// What one refresh learns of a task: its texts and, for a failed task, the error code.
struct TRowContent {
    TRowTexts texts;
    int32_t state = 0;
    int32_t errorCode = 0;  // only read from the task when the state is 4
    // The numbers behind the texts, as read for them.
    int64_t size = -1;
    int64_t downloaded = 0;
    int64_t speed = 0;
    bool running = false;
};

// Asks the task for its name, state, sizes, speed and running flag (in that order).
TRowContent ComputeRowContent(CTask& task);

}  // namespace orv
