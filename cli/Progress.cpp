#include "Progress.h"

#include <cstdio>

namespace orv::cli {

std::string FormatBytes(int64_t bytes) {
    if (bytes < 0) return "?";
    static const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + "B";
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%s", value, units[unit]);
    return text;
}

std::string FormatDuration(int64_t seconds) {
    if (seconds < 0) return "?";
    char text[32];
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(seconds));
    else if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60));
    return text;
}

std::string ProgressLine(const std::string& name, int64_t done, int64_t total, int64_t speed,
                         size_t width) {
    std::string line;
    if (total > 0) {
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(done * 100 / total));
        line = std::string(percent) + " " + FormatBytes(done) + "/" + FormatBytes(total);
    } else {
        line = FormatBytes(done < 0 ? 0 : done);
    }
    line += "  " + FormatBytes(speed) + "/s";
    if (total > 0 && speed > 0 && done <= total)
        line += "  eta " + FormatDuration((total - done + speed - 1) / speed);
    std::string shown = name;
    const size_t room = width > line.size() + 2 ? width - line.size() - 2 : 8;
    if (shown.size() > room) shown = shown.substr(0, room > 3 ? room - 3 : room) + "...";
    return shown + "  " + line;
}

}  // namespace orv::cli
