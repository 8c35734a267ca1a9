/*
 * Opens and drives one file through a raw POSIX descriptor. Open looks the mode string up in
 * kModes, opens without following links and without blocking, and keeps the descriptor only after
 * fstat shows a regular file. Read, Write, Seek, Flush, GetTotalLength and WriteAt all act on
 * m_fd. Each of them calls SetError on every exit, with 0 on success, so the stream's error always
 * belongs to its last operation. Close, which the destructor also runs, gives the descriptor back
 * and resets m_fd to -1.
 */
#include "io/PosixFileStream.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace orv {

namespace {

// A mode has at most three spellings; a slot it does not use is nullptr and FlagsForMode skips it.
struct TModeEntry {
    const char* names[3];
    int flags;
};

// The x rows pair O_EXCL with O_CREAT, so open itself refuses any existing path, a link included.
constexpr TModeEntry kModes[] = {
    {{"r", "rb", nullptr}, O_RDONLY},
    {{"w", "wb", nullptr}, O_WRONLY | O_CREAT | O_TRUNC},
    {{"a", "ab", nullptr}, O_WRONLY | O_CREAT},
    {{"r+", "r+b", "rb+"}, O_RDWR},
    {{"w+", "w+b", "wb+"}, O_RDWR | O_CREAT | O_TRUNC},
    {{"a+", "a+b", "ab+"}, O_RDWR | O_CREAT},
    {{"wx", "wbx", nullptr}, O_WRONLY | O_CREAT | O_EXCL},
    {{"w+x", "w+bx", "wb+x"}, O_RDWR | O_CREAT | O_EXCL},
};

}  // namespace

CPosixFileStream::CPosixFileStream(std::string path, std::string mode, mode_t permissions)
    : CFileStream(std::move(path), std::move(mode)), m_permissions(permissions) {}

CPosixFileStream::~CPosixFileStream() { Close(); }

// Scans every spelling of every row with exact comparison, so "R", "rb " or "" all give -1.
int CPosixFileStream::FlagsForMode(const std::string& mode) {
    for (const TModeEntry& entry : kModes) {
        for (const char* name : entry.names)
            if (name != nullptr && mode == name) return entry.flags;
    }
    return -1;
}

TIoResult CPosixFileStream::Fail(int code) {
    SetError(code);
    return IoFailed;
}

TIoResult CPosixFileStream::Open() {
    // The open descriptor is left as it is, so the first Open's file stays usable.
    if (m_fd >= 0) return Fail(EBUSY);
    const int flags = FlagsForMode(Mode());
    // An unknown mode fails before any system call, so no file is created or emptied.
    if (flags < 0) return Fail(EINVAL);
    // O_NONBLOCK only for the open itself: on a FIFO it returns at once instead of waiting
    // for the other end; a regular file ignores it.
    const int fd = ::open(Path().c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                          m_permissions);
    // With O_NOFOLLOW a symbolic link at the path fails here with ELOOP.
    if (fd < 0) return Fail(errno);
    struct stat st {};
    int error = 0;
    // The checks run on the descriptor rather than the path, so what is checked is exactly what
    // was opened.
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    // On any failed check the descriptor is closed before reporting, so m_fd stays -1 and nothing
    // leaks.
    if (error != 0) {
        ::close(fd);
        return Fail(error);
    }
    m_fd = fd;
    SetError(0);
    return IoDone;
}

void CPosixFileStream::Close() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
}

// Loops over partial writes; written keeps the bytes already accepted even when a later call
// fails. EINTR retries, and a zero return counts as EIO so the loop cannot spin forever.
TIoResult CPosixFileStream::Write(const void* data, size_t length, size_t& written) {
    written = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (written < length) {
        const ssize_t n = ::write(m_fd, bytes + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(errno);
        if (n == 0) return Fail(EIO);
        written += static_cast<size_t>(n);
    }
    SetError(0);
    return IoDone;
}

// Makes a single read call, which may return fewer than size bytes; on an error read is 0.
TIoResult CPosixFileStream::Read(void* buffer, size_t size, size_t& read) {
    ssize_t n;
    do {
        n = ::read(m_fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    read = n > 0 ? static_cast<size_t>(n) : 0;
    if (n < 0) return Fail(errno);
    SetError(0);
    return IoDone;
}

int CPosixFileStream::Seek(int64_t offset, int origin) {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // origin indexes kWhence directly once it lies in range.
    if (origin < kSeekBegin || origin > kSeekEnd) return Fail(EINVAL);
    if (::lseek(m_fd, static_cast<off_t>(offset), kWhence[origin]) < 0) return Fail(errno);
    SetError(0);
    return 0;
}

int CPosixFileStream::Flush() {
    // fdatasync pushes the data and the metadata needed to read it back, but not every attribute
    // such as timestamps.
    if (::fdatasync(m_fd) != 0) return Fail(errno);
    SetError(0);
    return 0;
}

// Gives -1 when fstat fails; a sparse file's size counts its unwritten holes.
int64_t CPosixFileStream::GetTotalLength() {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        SetError(errno);
        return -1;
    }
    SetError(0);
    return static_cast<int64_t>(st.st_size);
}

TIoResult CPosixFileStream::WriteAt(int64_t offset, const TByteSlice* slices, size_t count,
                                    size_t& written) {
    // A nonzero return from WriteSlicesAt is an errno-style code; written tells how much went out.
    if (const int32_t error = WriteSlicesAt(m_fd, offset, slices, count, written))
        return Fail(error);
    SetError(0);
    return IoDone;
}

}  // namespace orv
