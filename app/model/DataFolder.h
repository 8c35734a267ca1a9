#pragma once
// Where the application keeps its files: the data folder holds the tasks file and the
// "Config" folder with the config file (and the browser-extension files).
#include <filesystem>

namespace orv {

// $ORVANTH_HOME when set and not empty; else $XDG_DATA_HOME/orvanth when that is an absolute
// path (relative values are ignored, as the XDG rules say); else $HOME/.local/share/orvanth
// (HOME from the password database when unset).
std::filesystem::path DataFolder();

// The same choice from given values (null: unset); for callers that do not read the
// environment.
std::filesystem::path DataFolderFrom(const char* orvanthHome, const char* xdgDataHome,
                                     const char* home);

std::filesystem::path TasksFilePath();  // <data folder>/OrvanthTasks.dat
std::filesystem::path ConfigFolderPath();  // <data folder>/Config
std::filesystem::path ConfigFilePath();  // <data folder>/Config/OrvanthConfig.cfg

}  // namespace orv
