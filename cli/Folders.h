#pragma once
// The folder a download is saved into, made when missing.
#include <string>

namespace orv::cli {

// Makes dir and every missing folder above it (mode 0777 less the umask), as "mkdir -p" does.
// Returns "" when dir is a folder afterwards (a link to one counts), else what went wrong,
// naming the part of the path that failed.
std::string MakeFolders(const std::string& dir);

}  // namespace orv::cli
