#include "core/Env.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace orv {

namespace {

class CSystemClock final : public IClock {
public:
    uint64_t NowMs() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

#ifdef IOV_MAX
constexpr size_t kMaxSlices = IOV_MAX;
#else
constexpr size_t kMaxSlices = 1024;
#endif

// Drops the first `done` bytes from the front of the slices.
void Skip(std::vector<iovec>& parts, size_t& first, size_t done) {
    while (done > 0 && first < parts.size()) {
        const size_t take = std::min(done, parts[first].iov_len);
        parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + take;
        parts[first].iov_len -= take;
        done -= take;
        if (parts[first].iov_len == 0) ++first;
    }
    while (first < parts.size() && parts[first].iov_len == 0) ++first;
}

class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now so that a failing close can be reported.
    int32_t Close() {
        const int fd = Release();
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int m_fd;
};

// Opens path with flags (plus no-follow and no-wait) and keeps it only when it is a regular
// file: a FIFO planted at the path is opened without waiting for a peer, seen and closed.
int OpenRegular(const std::string& path, int flags, mode_t permissions, int32_t& error) {
    // A file that O_CREAT | O_EXCL made is new and regular: nothing that was at the path can
    // have been opened instead, and making it cannot block, so it needs neither the
    // non-blocking open nor the checks after it (three calls per download saved).
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        const int made = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, permissions);
        error = made < 0 ? errno : 0;
        return made;
    }
    CFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, permissions));
    if (fd.Get() < 0) {
        error = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    else
        error = 0;
    return error == 0 ? fd.Release() : -1;
}

int32_t WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class CPosixFile final : public IFile {
public:
    explicit CPosixFile(int fd) : m_fd(fd) {}
    ~CPosixFile() override { ::close(m_fd); }

    int32_t WriteAt(int64_t offset, const TFileSlice* slices, size_t count,
                    size_t& written) override {
        return WriteSlicesAt(m_fd, offset, slices, count, written);
    }

    int32_t Sync() override { return ::fdatasync(m_fd) == 0 ? 0 : errno; }

    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// Open file descriptions lock apart: a second open of the same file, in this process or
// another, is refused while the first holds its lock, and the lock goes with the last
// descriptor of its open (a killed process loses it at once).
class CPosixFileLock final : public IFileLock {
public:
    explicit CPosixFileLock(int fd) : m_fd(fd) {}
    ~CPosixFileLock() override { ::close(m_fd); }

private:
    int m_fd;
};

int32_t LockWhole(int fd) {
#ifdef F_OFD_SETLK
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return 0;
    if (errno == EAGAIN || errno == EACCES) return EWOULDBLOCK;
    if (errno != EINVAL) return errno;
#endif
    // No open-file locks on this kernel: flock has the same reach.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
}

class CPosixFileSystem final : public IFileSystem {
public:
    TPathFacts Inspect(const std::string& path) override {
        TPathFacts facts;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return facts;
        facts.exists = true;
        facts.regular = S_ISREG(st.st_mode);
        facts.links = st.st_nlink;
        facts.folder = S_ISDIR(st.st_mode);
        facts.link = S_ISLNK(st.st_mode);
        facts.size = facts.regular ? static_cast<uint64_t>(st.st_size) : 0;
        return facts;
    }

    int32_t CreateEmptyFile(const std::string& path) override {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }

    std::unique_ptr<IFile> OpenFile(const std::string& path, TFileOpen how,
                                    int32_t& error) override {
        int flags = O_RDWR;
        if (how == TFileOpen::Create) flags |= O_CREAT;
        if (how == TFileOpen::CreateNew) flags |= O_CREAT | O_EXCL;
        const int fd = OpenRegular(path, flags, 0666, error);
        if (fd < 0) return nullptr;
        return std::make_unique<CPosixFile>(fd);
    }

    int32_t ReplaceFile(const std::string& path, const std::string& sibling,
                        std::string_view bytes) override {
        bool made = false;
        int32_t error = WriteSibling(sibling, bytes, made);
        if (error == 0 && ::rename(sibling.c_str(), path.c_str()) != 0) error = errno;
        if (error != 0 && made) ::unlink(sibling.c_str());
        // The rename is not made durable by a folder sync: lost in a crash, it leaves the
        // older state, which claims less and is therefore still true.
        return error;
    }

    int32_t ReadFile(const std::string& path, std::string& bytes) override {
        int32_t error = 0;
        CFd fd(OpenRegular(path, O_RDONLY, 0, error));
        if (fd.Get() < 0) return error;
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0) return errno;
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::pread(fd.Get(), bytes.data() + got, bytes.size() - got,
                                      static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return EIO;  // shrank meanwhile
            got += static_cast<size_t>(n);
        }
        return 0;
    }

    int32_t MoveNoReplace(const std::string& from, const std::string& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
        // The file system cannot rename without replacing: a hard link fails when the name
        // is taken, which gives the same guarantee.
        if (::link(from.c_str(), to.c_str()) != 0) return errno;
        ::unlink(from.c_str());
        return 0;
    }

    int32_t RemoveFile(const std::string& path) override {
        return ::unlink(path.c_str()) == 0 ? 0 : errno;
    }

    int32_t TruncateFile(const std::string& path) override {
        int32_t error = 0;
        CFd fd(OpenRegular(path, O_WRONLY, 0, error));
        if (fd.Get() < 0) return error;
        return ::ftruncate(fd.Get(), 0) == 0 ? 0 : errno;
    }

    std::unique_ptr<IFile> OpenUnnamed(const std::string& folder, int32_t& error) override {
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                              0666);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        error = 0;
        return std::make_unique<CPosixFile>(fd);
    }

    int32_t NameNoReplace(IFile& file, const std::string& path) override {
        auto* posix = dynamic_cast<CPosixFile*>(&file);
        if (posix == nullptr) return EINVAL;
        // Recent kernels link an unnamed file by its descriptor for anyone; older ones ask a
        // privilege for that (ENOENT without it), but not for its entry under /proc.
        static std::atomic<bool> byDescriptor{true};
        if (byDescriptor.load(std::memory_order_relaxed)) {
            if (::linkat(posix->Fd(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
            if (errno != ENOENT && errno != EPERM) return errno;
            byDescriptor.store(false, std::memory_order_relaxed);
        }
        char self[48];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", posix->Fd());
        return ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                       : errno;
    }

    std::unique_ptr<IFileLock> LockFile(const std::string& path, int32_t& error) override {
        CFd fd(OpenRegular(path, O_RDWR, 0, error));
        if (fd.Get() < 0) return nullptr;
        error = LockWhole(fd.Get());
        if (error != 0) return nullptr;
        return std::make_unique<CPosixFileLock>(fd.Release());
    }

    bool IsLocked(const std::string& path) override {
        int32_t error = 0;
        CFd fd(OpenRegular(path, O_RDONLY, 0, error));
        if (fd.Get() < 0) return false;
#ifdef F_OFD_GETLK
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (::fcntl(fd.Get(), F_OFD_GETLK, &probe) == 0) return probe.l_type != F_UNLCK;
#endif
        // Without open-file locks the holder used flock, which only a try can see.
        return ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    }

    bool IsSameFolder(const std::string& a, const std::string& b) override {
        struct stat first {}, second {};
        return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
               S_ISDIR(first.st_mode) && first.st_dev == second.st_dev &&
               first.st_ino == second.st_ino;
    }

    int32_t SyncFolderOf(const std::string& path) override {
        CFd dir(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Get() < 0) return errno;
        if (::fsync(dir.Get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
        return 0;
    }

private:
    // made: the sibling is a file this call created (and so may remove again).
    static int32_t WriteSibling(const std::string& sibling, std::string_view bytes, bool& made) {
        constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
        // Always a new file: opening one that is there could write through a hard link into
        // a file elsewhere, and removing it could remove someone else's file. The caller
        // decides what a taken name means.
        const int raw = ::open(sibling.c_str(), kFlags, 0600);
        if (raw < 0) return errno;
        made = true;
        CFd fd(raw);
        // Whatever the umask, the file holds a login: owner only.
        if (::fchmod(fd.Get(), 0600) != 0) return errno;
        if (const int32_t error = WriteAll(fd.Get(), bytes)) return error;
        // The content is durable before the rename makes it the state: a state file is never
        // found empty or torn after a crash.
        if (::fsync(fd.Get()) != 0) return errno;
        return fd.Close();
    }
};

}  // namespace

int32_t WriteSlicesAt(int fd, int64_t offset, const TFileSlice* slices, size_t count,
                      size_t& written) {
    written = 0;
    if (offset < 0) return EINVAL;
    // The slices' layout matches iovec's only by convention, so they are copied; a batch is
    // one call, not one per block.
    std::vector<iovec> parts(count);
    for (size_t i = 0; i < count; ++i)
        parts[i] = iovec{const_cast<void*>(slices[i].data), slices[i].length};
    size_t first = 0;
    Skip(parts, first, 0);
    while (first < parts.size()) {
        const int batch = static_cast<int>(std::min(kMaxSlices, parts.size() - first));
        const ssize_t n = ::pwritev(fd, parts.data() + first, batch,
                                    static_cast<off_t>(offset + static_cast<int64_t>(written)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        written += static_cast<size_t>(n);
        Skip(parts, first, static_cast<size_t>(n));
    }
    return 0;
}

std::unique_ptr<IClock> MakeSystemClock() { return std::make_unique<CSystemClock>(); }

std::unique_ptr<IFileSystem> MakeSystemFileSystem() { return std::make_unique<CPosixFileSystem>(); }

}  // namespace orv
