#include "job/StateFileStorage.h"

#include <cerrno>
#include <mutex>

#include "job/StateFileFormat.h"

namespace orv {

int32_t WriteStateFileAtomically(IFileSystem& files, const std::string& path,
                                 std::string_view bytes) {
    // Saves of one file share its sibling; two at once (a final save on the network thread
    // while a writer still saves) could rename a half-written sibling into place.
    static std::mutex saving;
    std::lock_guard<std::mutex> hold(saving);
    return files.ReplaceFile(path, path + kStateFileSiblingSuffix, bytes);
}

int32_t WriteStateFileAtomically(const std::string& path, std::string_view bytes) {
    return WriteStateFileAtomically(SystemFileSystem(), path, bytes);
}

int32_t ReadStateFile(IFileSystem& files, const std::string& path, std::string& bytes) {
    const TPathFacts facts = files.Inspect(path);
    if (!facts.exists) return kErrStateFileRead;
    if (!facts.regular) return kErrStateFileNotRegular;
    // Something else may take the name between the look and the read: the read follows no
    // link, does not wait on a FIFO, and refuses what is not a regular file.
    const int32_t error = files.ReadFile(path, bytes);
    if (error == ELOOP || error == EISDIR || error == EINVAL) return kErrStateFileNotRegular;
    return error == 0 ? 0 : kErrStateFileRead;
}

int32_t ReadStateFile(const std::string& path, std::string& bytes) {
    return ReadStateFile(SystemFileSystem(), path, bytes);
}

int32_t LoadDownloadInfo(IFileSystem& files, const std::string& path, TDownloadInfo& info) {
    std::string bytes;
    if (int32_t err = ReadStateFile(files, path, bytes)) return err;
    return DecodeDownloadInfo(bytes, info);
}

int32_t LoadDownloadInfo(const std::string& path, TDownloadInfo& info) {
    return LoadDownloadInfo(SystemFileSystem(), path, info);
}

}  // namespace orv
