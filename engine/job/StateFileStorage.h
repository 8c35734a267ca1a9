#pragma once
// Reading and writing a whole state file through a file system (core/Env.h). Blocking file
// I/O: call it from a file writer thread or at start-up of a resume, not from the network
// thread's socket handlers.
//
// A save never rewrites the file in place: the new content goes to a sibling file
// (path + ".new", mode 0600 because it holds passwords and cookies), is synced to disk, and
// then renamed over the old file. The sibling is always a new file, created exclusively, and
// the rename replaces a link at the path instead of writing through it. Something already at
// the sibling's name is removed only when it is this download's own: a regular file with one
// name that holds a state of the same download (what a save that died before its rename
// leaves). Anything else there (a user's file, another download's finished file, a link) is
// left alone, and the save goes to the next free name of kStateFileSiblingAlternates. A crash or power loss at any
// moment leaves either the old state or the new one, never a mix that no longer decodes. The
// folder is not synced after the rename: a rename lost in a crash leaves the older state,
// which claims less and is still true.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Env.h"
#include "job/DownloadInfo.h"
#include "orvanth.h"

namespace orv {

inline constexpr const char* kStateFileSiblingSuffix = ".new";
// Where a save goes when the ".new" name holds something that is not its own; as long as
// ".new", so a name that leaves room for it leaves room for them.
inline constexpr const char* kStateFileSiblingAlternates[] = {".nw1", ".nw2", ".nw3"};
// a link, FIFO, folder, ...
inline constexpr int32_t kErrStateFileNotRegular = DL_ERR_STATE_FILE_NOT_REGULAR;

// Replaces the content of `path` with `bytes` as described above. Returns 0, or the platform
// error number of the step that failed (the sibling is removed then, the old file untouched).
// Safe to call from several threads: saves are carried out one at a time.
int32_t WriteStateFileAtomically(IFileSystem& files, const std::string& path,
                                 std::string_view bytes);

// Whether sibling holds what a save of the state file at path left (as above): a regular file
// with one name holding a state of the same download.
bool IsOwnStateFileSibling(IFileSystem& files, const std::string& path, const std::string& sibling);

// Removes what a save of the state file at path left at its sibling names, only where it is
// the download's own (as above).
void RemoveOwnStateFileSiblings(IFileSystem& files, const std::string& path);

// Reads the whole file. Returns 0, kErrStateFileNotRegular when the path is a link or not a
// regular file (found out without any open that could block, as one of a FIFO would), or
// kErrStateFileRead when it is missing or cannot be opened, sized or fully read.
int32_t ReadStateFile(IFileSystem& files, const std::string& path, std::string& bytes);

// ReadStateFile followed by DecodeDownloadInfo: 0, kErrStateFileRead, kErrStateFileNotRegular
// or kErrStateFileDecode.
int32_t LoadDownloadInfo(IFileSystem& files, const std::string& path, TDownloadInfo& info);

}  // namespace orv
