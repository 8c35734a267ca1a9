#pragma once
// CPosixFileStream: a file stream over a POSIX file descriptor.
//
// Open takes the mode string and maps it, compared exactly, to access and creation:
//   "r" "rb"              read                 the file must exist
//   "w" "wb"              write                created, or emptied when it exists
//   "a" "ab"              write                created when missing, content kept
//   "r+" "r+b" "rb+"      read and write       the file must exist
//   "w+" "w+b" "wb+"      read and write       created, or emptied when it exists
//   "a+" "a+b" "ab+"      read and write       created when missing, content kept
//   "wx" "wbx"            write                created; fails (EEXIST) when anything is there
//   "w+x" "w+bx" "wb+x"   read and write       created; fails (EEXIST) when anything is there
// The "a" modes do not append: every write goes where the file position is, so a download
// can fill its data file at any offset. Any other mode fails with EINVAL.
//
// Only a regular file is ever opened, and never through a link: a symbolic link at the path
// fails with ELOOP, a folder with EISDIR, anything else that is not a regular file (a FIFO, a
// device, a socket) with EINVAL. The check never blocks: a FIFO planted at the path is opened
// without waiting for a peer, seen for what it is and closed.
//
// A file is created with the permissions given at construction (before the umask): 0666 for
// ordinary files, kSecretFilePermissions for files that hold passwords or cookies.
// Files are sparse by nature here: ranges never written take no space.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/FileStream.h"

namespace orv {

inline constexpr mode_t kPublicFilePermissions = 0666;
inline constexpr mode_t kSecretFilePermissions = 0600;

class CPosixFileStream : public CFileStream {
public:
    CPosixFileStream(std::string path, std::string mode,
                     mode_t permissions = kPublicFilePermissions);
    ~CPosixFileStream() override;  // closes

    // IoFailed when the mode is unknown or the file cannot be opened (a second Open while
    // open fails with EBUSY and keeps the open file).
    TIoResult Open() override;
    void Close() override;
    // Writes all of data unless the system refuses (disk full, I/O error); written says how
    // much reached the file.
    TIoResult Write(const void* data, size_t length, size_t& written) override;
    // read == 0 with IoDone at the end of the file.
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    int Seek(int64_t offset, int origin) override;
    // Makes written data durable (fdatasync).
    int Flush() override;
    int64_t GetTotalLength() override;
    // One positional gathered write (pwritev); the file position does not move.
    TIoResult WriteAt(int64_t offset, const TByteSlice* slices, size_t count,
                      size_t& written) override;

    bool IsOpen() const { return m_fd >= 0; }

    // The open flags of a mode string, or -1 for an unknown mode.
    static int FlagsForMode(const std::string& mode);

private:
    TIoResult Fail(int code);

    int m_fd = -1;
    mode_t m_permissions;
};

}  // namespace orv
