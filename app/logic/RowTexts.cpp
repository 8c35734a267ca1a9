/*
 * Turns one task's numbers into the six column texts of its row. ComputeRowContent reads the task
 * once per refresh and passes the values to the per-column formatters. Each formatter depends only
 * on its arguments, and the same numbers are stored in TRowContent beside the texts.
 */
#include "RowTexts.h"

#include <cinttypes>
#include <cstdio>
#include "orvanth.h"

namespace orv {

namespace {

constexpr int64_t kUnknownSize = -1;

// The formats below only produce ASCII, so widening byte by byte is exact.
template <typename... TArgs>
std::u16string Format(const char* format, TArgs... args) {
    // A result longer than 95 characters is cut to fit rather than dropped, and an encoding error
    // gives an empty text.
    char buffer[96];
    int count = std::snprintf(buffer, sizeof buffer, format, args...);
    if (count < 0)
        return {};
    if (count >= static_cast<int>(sizeof buffer))
        count = sizeof buffer - 1;
    return std::u16string(buffer, buffer + count);
}

}  // namespace

// Entries follow TTaskColumn order, so kTaskColumns[kColumnSpeed] describes the Speed column.
const std::array<TColumnInfo, kColumnCount> kTaskColumns = {{
    {u"File Name", 300},
    {u"State", 150},
    {u"Size", 150},
    {u"Downloaded", 150},
    {u"Speed", 100},
    {u"Time Remaining", 100},
}};

std::u16string StateText(int32_t state, int32_t errorCode) {
    switch (state) {
    case DL_STATE_RUNNING:
        return u"RUNNING";
    case DL_STATE_COMPLETED:
        return u"SUCCESS";
    case DL_STATE_FAILED:
        return Format("FAILED(%" PRId32 ")", errorCode);
    default:
        return u"STOPPED";
    }
}

std::u16string SizeText(int64_t size) {
    return size == kUnknownSize ? std::u16string() : Format("%" PRId64, size);
}

std::u16string DownloadedText(int64_t downloaded, int64_t size) {
    std::u16string text = Format("%" PRId64, downloaded);
    if (size != kUnknownSize && size != 0) {
        double percent = static_cast<double>(downloaded) * 100.0 / static_cast<double>(size);
        // "%%" prints a literal percent sign, so 512 of 2048 bytes gives "512(%25.0)".
        text += Format("(%%%.1f)", percent);
    }
    return text;
}

std::u16string SpeedText(int64_t speed, bool running) {
    if (!running)
        return {};
    // For example, 1023 gives "1023B/S" and 1536 gives "1.50K/S".
    if (speed > 1023)
        return Format("%.2fK/S", static_cast<double>(speed) / 1024.0);
    return Format("%" PRId64 "B/S", speed);
}

std::u16string TimeRemainingText(int64_t size, int64_t downloaded, int64_t speed,
                                 bool running) {
    if (speed == 0 || size == kUnknownSize || !running)
        return {};
    const int64_t left = size - downloaded;
    if (speed == -1 && left == INT64_MIN)
        return {};  // the one quotient that does not fit
    // Integer division rounds toward zero: 6000 bytes left at 100 B/s give 60 seconds, shown as
    // "00:01:00", and 90000 seconds give "25:00:00".
    const int64_t seconds = left / speed;
    return Format("%02" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / 3600,
                  (seconds % 3600) / 60, seconds % 60);
}

TRowContent ComputeRowContent(CTask& task) {
    TRowContent row;
    row.texts[kColumnFileName] = task.GetFileName();
    row.state = task.GetState();
    // Otherwise errorCode stays 0, which StateText ignores for any state but failed.
    if (row.state == DL_STATE_FAILED)
        row.errorCode = task.GetErrorCode();
    const int64_t size = task.GetFileSize();
    const int64_t downloaded = task.GetDownloadedSize();
    const int64_t speed = task.GetSpeed();
    const bool running = task.IsRunning();
    row.size = size;
    row.downloaded = downloaded;
    row.speed = speed;
    row.running = running;
    row.texts[kColumnState] = StateText(row.state, row.errorCode);
    row.texts[kColumnSize] = SizeText(size);
    row.texts[kColumnDownloaded] = DownloadedText(downloaded, size);
    row.texts[kColumnSpeed] = SpeedText(speed, running);
    row.texts[kColumnTimeRemaining] = TimeRemainingText(size, downloaded, speed, running);
    return row;
}

}  // namespace orv
