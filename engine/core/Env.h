#pragma once
// The platform below the download logic, as small interfaces: a monotonic clock and the file
// system a download works with (its data file, the atomic saves and the reading of its state
// file, the final rename, removals and the reset of a data file). The Linux implementation is
// the default; tests hand in fakes so the logic runs without sleeps or real files and can make
// a disk fail on purpose, and another platform adds its own implementation beside this one.
//
// File calls block. Data-file writes and syncs run on a file writer thread; the few
// whole-file steps (a state file's first and last save, reading it at a resume, the rename)
// run wherever their owner says. Every result is 0 or a platform error number (errno).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orv {

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds of a monotonic clock; 64 bits, so it never wraps.
    virtual uint64_t NowMs() = 0;
};

// What a path holds, as far as a download cares.
struct TPathFacts {
    bool exists = false;
    bool regular = false;  // a plain file (not followed through a link)
    uint64_t links = 0;    // its hard-link count
    bool folder = false;
    bool link = false;     // a symbolic link
    uint64_t size = 0;     // bytes of a regular file
};

// One piece of a gathered write.
struct TFileSlice {
    const void* data = nullptr;
    size_t length = 0;
};

// Writes every byte of the slices to fd from offset on, in as few pwritev calls as the
// system's slice limit allows (a short write goes on where it stopped). Returns 0 or the
// errno of the failed call; written holds what reached the file either way.
int32_t WriteSlicesAt(int fd, int64_t offset, const TFileSlice* slices, size_t count,
                      size_t& written);

// An open regular file. One gathered write is one call, so a batch of neighbouring blocks
// costs one virtual call and (on Linux) one system call.
class IFile {
public:
    virtual ~IFile() = default;
    // Writes the slices one after another from offset. written: the bytes that reached the
    // file; anything short of all of them comes with an error (ENOSPC for a full disk).
    virtual int32_t WriteAt(int64_t offset, const TFileSlice* slices, size_t count,
                            size_t& written) = 0;
    // Makes what was written durable.
    virtual int32_t Sync() = 0;
};

// An advisory lock on a file, held until this object dies (or the process ends, however it
// ends). Nothing else is kept from the file: only another LockFile of it is refused.
class IFileLock {
public:
    virtual ~IFileLock() = default;
};

// How OpenFile treats what is at the path. Only a regular file is ever opened, never through
// a link (ELOOP), a folder (EISDIR) or anything else (EINVAL); opening never blocks on a FIFO.
enum class TFileOpen {
    Create,     // created when missing, content kept
    CreateNew,  // created; EEXIST when anything is there
    Existing,   // must exist
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    // Looks at path itself, not at what a link there points to.
    virtual TPathFacts Inspect(const std::string& path) = 0;
    // Creates an empty file that must not exist yet (not through a link). 0 or errno.
    virtual int32_t CreateEmptyFile(const std::string& path) = 0;
    // Opens a file for writing (and sparse filling at any offset). Null with error set when
    // it cannot.
    virtual std::unique_ptr<IFile> OpenFile(const std::string& path, TFileOpen how,
                                            int32_t& error) = 0;
    // Replaces the file at path by one holding bytes, readable by the owner only: bytes go to
    // a new file at sibling (created exclusively: EEXIST, with nothing touched, when anything
    // is there), are made durable, and the sibling is renamed over path. A crash leaves the
    // old content or the new one, never a mix; a failure removes the sibling it made and
    // leaves path as it was.
    virtual int32_t ReplaceFile(const std::string& path, const std::string& sibling,
                                std::string_view bytes) = 0;
    // Reads a whole regular file (no link followed, never blocking on a FIFO). ELOOP,
    // EISDIR or EINVAL when the path holds no regular file.
    virtual int32_t ReadFile(const std::string& path, std::string& bytes) = 0;
    // Renames from to to unless something exists at to (EEXIST then); never replaces.
    virtual int32_t MoveNoReplace(const std::string& from, const std::string& to) = 0;
    // Removes the name (a link itself, not what it points to).
    virtual int32_t RemoveFile(const std::string& path) = 0;
    // Empties the regular file at path, refusing links and anything else (as OpenFile).
    virtual int32_t TruncateFile(const std::string& path) = 0;
    // Makes the names in the folder holding path durable (after a rename). Some file systems
    // cannot sync a folder; that is not an error.
    virtual int32_t SyncFolderOf(const std::string& path) = 0;
    // A new regular file in folder ("" for the current one) that has no name yet, for a file
    // written whole before it is named: a crash meanwhile leaves nothing behind. Null with
    // error set when none can be made (EOPNOTSUPP where the file system has no such files);
    // the caller then makes a named file instead.
    virtual std::unique_ptr<IFile> OpenUnnamed(const std::string& /*folder*/, int32_t& error) {
        error = EOPNOTSUPP;
        return nullptr;
    }
    // Gives a file from OpenUnnamed the name path, unless something (even a dangling link)
    // is there: EEXIST then. 0 or errno.
    virtual int32_t NameNoReplace(IFile& /*file*/, const std::string& /*path*/) {
        return EOPNOTSUPP;
    }
    // Locks the regular file at path (never through a link) without waiting: the lock is
    // refused (null, error EWOULDBLOCK) while any other holder has one, another process or
    // another LockFile in this one. Null with the errno of the open when the file cannot be
    // opened. A file system without locks hands out locks that keep nothing away.
    virtual std::unique_ptr<IFileLock> LockFile(const std::string& /*path*/, int32_t& error) {
        error = 0;
        return std::make_unique<IFileLock>();
    }
    // Whether a LockFile of the file at path is held now (by anyone), without taking it.
    virtual bool IsLocked(const std::string& /*path*/) { return false; }
    // Whether both paths name one and the same folder, links followed (two spellings of a
    // folder, or a link to it). A file system without links compares the names.
    virtual bool IsSameFolder(const std::string& a, const std::string& b) { return a == b; }
};

// The platform's clock and file system (Linux: Env.cpp; another platform adds its own file
// beside it). The engine makes one of each and hands them down in its context; a test that
// wants the real ones makes its own.
std::unique_ptr<IClock> MakeSystemClock();
std::unique_ptr<IFileSystem> MakeSystemFileSystem();

}  // namespace orv
