#pragma once
// One running application per data folder. The first start takes an exclusive lock on
// "orvanth.lock" in the data folder before it reads the tasks file and holds it until the
// process ends (the system drops the lock with the process, so a crash leaves no stale lock).
// The file also names how to reach the holder (its unique bus name), since with several data
// folders the well-known bus name may belong to another instance.
#include <filesystem>
#include <string>

namespace orv {

class CInstanceLock {
public:
    // ReadOnly: the data folder cannot be written (EACCES, EROFS, EPERM), so the lock file
    // could not be opened for writing; the lock is held on the existing file opened for
    // reading (an instance that can write the folder finds it taken), or on nothing when
    // there is no lock file to open. The holder must write nothing into the folder.
    enum class TState { Owned, HeldByOther, ReadOnly, Failed };

    CInstanceLock() = default;
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    static std::filesystem::path LockFile(const std::filesystem::path& dataFolder);

    // Creates the file (mode 0600) when missing and tries the lock without waiting.
    TState Acquire(const std::filesystem::path& dataFolder);
    // While owned: replaces the file's text by the holder's address (emptied again when the
    // lock is released).
    bool WriteOwner(const std::string& address);
    // The address the holder wrote; empty when none was written (yet).
    static std::string ReadOwner(const std::filesystem::path& dataFolder);
    int Errno() const { return m_errno; }

private:
    TState Lock(bool writable);

    int m_fd = -1;
    int m_errno = 0;
};

}  // namespace orv
