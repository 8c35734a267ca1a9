/*
 * Chooses the data folder from environment variables, and from the current user's password
 * database entry when HOME is unset or empty. The tasks file, config folder and config file paths
 * are then derived from it. DataFolderFrom holds the choice, and DataFolder only gathers its
 * inputs.
 */
#include "DataFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace orv {

namespace {

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

const char* HomeFromPasswordDatabase() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_dir : nullptr;
}

}  // namespace

std::filesystem::path DataFolderFrom(const char* orvanthHome, const char* xdgDataHome,
                                     const char* home) {
    if (IsSet(orvanthHome))
        return orvanthHome;
    if (IsSet(xdgDataHome) && xdgDataHome[0] == '/')
        return std::filesystem::path(xdgDataHome) / "orvanth";
    // With no home from either source, the result is the relative path .local/share/orvanth.
    std::filesystem::path base = IsSet(home) ? home : "";
    return base / ".local" / "share" / "orvanth";
}

std::filesystem::path DataFolder() {
    const char* home = std::getenv("HOME");
    if (!IsSet(home))
        home = HomeFromPasswordDatabase();
    return DataFolderFrom(std::getenv("ORVANTH_HOME"), std::getenv("XDG_DATA_HOME"), home);
}

std::filesystem::path TasksFilePath() { return DataFolder() / "OrvanthTasks.dat"; }
std::filesystem::path ConfigFolderPath() { return DataFolder() / "Config"; }
std::filesystem::path ConfigFilePath() { return ConfigFolderPath() / "OrvanthConfig.cfg"; }

}  // namespace orv
