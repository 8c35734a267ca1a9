#pragma once
// Texts of orvanth-get's progress and summary lines.
#include <cstdint>
#include <string>

namespace orv::cli {

// 1023 -> "1023B", 1536 -> "1.5KiB", 3 GiB -> "3.0GiB".
std::string FormatBytes(int64_t bytes);
// Seconds as "5s", "2m05s", "1h02m".
std::string FormatDuration(int64_t seconds);
// "name  42% 1.0MiB/2.4MiB  3.1MiB/s  eta 2s"; unknown sizes show only what arrived.
std::string ProgressLine(const std::string& name, int64_t done, int64_t total, int64_t speed,
                         size_t width);

}  // namespace orv::cli
