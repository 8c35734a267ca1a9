/*
 * Empties the data file by forwarding to the file system's TruncateFile.
 */
#include "job/DataFileReset.h"

namespace orv {

int32_t TruncateDataFile(IFileSystem& files, const std::string& path) {
    return files.TruncateFile(path);
}

}  // namespace orv
