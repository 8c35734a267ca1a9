#include "Folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace orv::cli {

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir for one level; a folder already there is no error, anything else there is.
std::string MakeOne(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return "";
    const int error = errno;
    if (IsFolder(path)) return "";  // made meanwhile by someone else counts too
    if (error == EEXIST) return path + " exists and is not a folder";
    return "cannot create folder " + path + ": " + std::strerror(error);
}

}  // namespace

std::string MakeFolders(const std::string& dir) {
    if (dir.empty() || IsFolder(dir)) return "";
    // Each level from the top: a missing parent is made first, as mkdir -p does.
    for (size_t slash = dir.find('/', 1); slash != std::string::npos;
         slash = dir.find('/', slash + 1)) {
        if (dir[slash - 1] == '/') continue;  // "a//b"
        const std::string level = dir.substr(0, slash);
        if (IsFolder(level)) continue;
        if (const std::string problem = MakeOne(level); !problem.empty()) return problem;
    }
    return dir.back() == '/' ? "" : MakeOne(dir);
}

}  // namespace orv::cli
