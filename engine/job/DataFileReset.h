#pragma once
// Emptying a download's ".tmp" data file when the download starts over from byte 0, so that
// no byte of an older version survives past the end of the new one.
#include <cstdint>
#include <string>

#include "core/Env.h"

namespace orv {

// Truncates the regular file at path to 0 bytes. Refuses (ELOOP, EINVAL) a symbolic link or
// anything that is not a regular file, and never blocks on a FIFO. Returns 0 or errno.
int32_t TruncateDataFile(IFileSystem& files, const std::string& path);

}  // namespace orv
