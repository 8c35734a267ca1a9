#include "job/StateFileStorage.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include "job/OutputName.h"
#include "job/StateFileFormat.h"

namespace orv {

namespace {

// A state file holds a request and a block map; what is much larger than any is not one.
constexpr uint64_t kMaxStateFileBytes = uint64_t{64} << 20;

// The sibling names a save of path may use, the usual one first.
std::vector<std::string> SiblingNames(const std::string& path) {
    std::vector<std::string> names{path + kStateFileSiblingSuffix};
    for (const char* alternate : kStateFileSiblingAlternates) names.push_back(path + alternate);
    return names;
}

}  // namespace

// Its data file must be the one beside path: a state of any other download is not this one's.
bool IsOwnStateFileSibling(IFileSystem& files, const std::string& path,
                           const std::string& sibling) {
    const TPathFacts facts = files.Inspect(sibling);
    if (!facts.exists || !facts.regular || facts.links != 1 || facts.size > kMaxStateFileBytes)
        return false;
    std::string bytes;
    TDownloadInfo info;
    return files.ReadFile(sibling, bytes) == 0 && DecodeDownloadInfo(bytes, info) == 0 &&
           IsOwnTempPath(files, info.strTempPath, TempPathOfStateFile(path));
}

int32_t WriteStateFileAtomically(IFileSystem& files, const std::string& path,
                                 std::string_view bytes) {
    // Saves of one file share its sibling; two at once (a final save on the network thread
    // while a writer still saves) could rename a half-written sibling into place.
    static std::mutex saving;
    std::lock_guard<std::mutex> hold(saving);
    int32_t error = EEXIST;
    for (const std::string& sibling : SiblingNames(path)) {
        error = files.ReplaceFile(path, sibling, bytes);
        if (error == EEXIST && IsOwnStateFileSibling(files, path, sibling) &&
            files.RemoveFile(sibling) == 0)
            error = files.ReplaceFile(path, sibling, bytes);
        if (error != EEXIST) break;
    }
    return error;
}

void RemoveOwnStateFileSiblings(IFileSystem& files, const std::string& path) {
    for (const std::string& sibling : SiblingNames(path))
        if (IsOwnStateFileSibling(files, path, sibling)) files.RemoveFile(sibling);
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

int32_t LoadDownloadInfo(IFileSystem& files, const std::string& path, TDownloadInfo& info) {
    std::string bytes;
    if (int32_t err = ReadStateFile(files, path, bytes)) return err;
    return DecodeDownloadInfo(bytes, info);
}

}  // namespace orv
