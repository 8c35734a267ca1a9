#include "job/StateFileStorage.h"

#include <cerrno>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job/StateFileFormat.h"

namespace orv {

namespace {

class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    // Closes now so that a failing close can be reported.
    int Close() {
        int fd = m_fd;
        m_fd = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int m_fd;
};

int32_t WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable; some file systems cannot sync a folder, which is harmless.
void SyncFolder(const std::string& path) {
    CFd dir(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) ::fsync(dir.Get());
}

int32_t WriteSibling(const std::string& sibling, std::string_view bytes) {
    // A sibling left by an earlier crash goes; opening it again could write through a hard
    // link into a file elsewhere.
    if (::unlink(sibling.c_str()) != 0 && errno != ENOENT) return errno;
    CFd fd(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0) return errno;
    // Whatever the umask, the file holds a login: owner only.
    if (::fchmod(fd.Get(), 0600) != 0) return errno;
    if (int32_t err = WriteAll(fd.Get(), bytes)) return err;
    if (::fsync(fd.Get()) != 0) return errno;
    return fd.Close();
}

}  // namespace

int32_t WriteStateFileAtomically(const std::string& path, std::string_view bytes) {
    // Saves of one file share its sibling; two at once (a final save on the network thread
    // while the worker still writes) could rename a half-written sibling into place.
    static std::mutex saving;
    std::lock_guard<std::mutex> hold(saving);
    const std::string sibling = path + kStateFileSiblingSuffix;
    int32_t err = WriteSibling(sibling, bytes);
    if (err == 0 && ::rename(sibling.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(sibling.c_str());
        return err;
    }
    SyncFolder(path);
    return 0;
}

int32_t ReadStateFile(const std::string& path, std::string& bytes) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return kErrStateFileRead;
    if (!S_ISREG(st.st_mode)) return kErrStateFileNotRegular;
    // Something else may take the name between the look and the open: the open follows no
    // link and does not wait on a FIFO, and what it opened is looked at again.
    CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.Get() < 0) return errno == ELOOP ? kErrStateFileNotRegular : kErrStateFileRead;
    if (::fstat(fd.Get(), &st) != 0) return kErrStateFileRead;
    if (!S_ISREG(st.st_mode)) return kErrStateFileNotRegular;
    if (::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return kErrStateFileRead;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd.Get(), bytes.data() + got, bytes.size() - got,
                            static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return kErrStateFileRead;
        got += static_cast<size_t>(n);
    }
    return 0;
}

int32_t LoadDownloadInfo(const std::string& path, TDownloadInfo& info) {
    std::string bytes;
    if (int32_t err = ReadStateFile(path, bytes)) return err;
    return DecodeDownloadInfo(bytes, info);
}

}  // namespace orv
