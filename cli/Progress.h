#pragma once
// Texts of orvanth-get's progress and summary lines.
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::cli {

// 1023 -> "1023B", 1536 -> "1.5KiB", 3 GiB -> "3.0GiB".
std::string FormatBytes(int64_t bytes);
// Seconds as "5s", "2m05s", "1h02m".
std::string FormatDuration(int64_t seconds);
// Text from a server or a URL made safe to print on a terminal: control bytes (C0, DEL, C1),
// bidirectional overrides and isolates, and bytes that are not UTF-8 become visible escapes
// ("\x1b", "\u202e"), so a name cannot move the cursor, recolour, retitle or reorder the
// screen. Other UTF-8 text is kept as it is.
std::string TerminalSafe(std::string_view text);

// "name  42% 1.0MiB/2.4MiB  3.1MiB/s  eta 2s"; unknown sizes show only what arrived. The name
// is made terminal-safe, and shortened at a character boundary.
std::string ProgressLine(const std::string& name, int64_t done, int64_t total, int64_t speed,
                         size_t width);

}  // namespace orv::cli
