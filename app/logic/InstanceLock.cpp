#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace orv {

CInstanceLock::~CInstanceLock() {
    if (m_fd < 0)
        return;
    // The address dies with this process; the next holder writes its own.
    const int ignored = ::ftruncate(m_fd, 0);
    (void)ignored;
    ::close(m_fd);
}

std::filesystem::path CInstanceLock::LockFile(const std::filesystem::path& dataFolder) {
    return dataFolder / "orvanth.lock";
}

CInstanceLock::TState CInstanceLock::Acquire(const std::filesystem::path& dataFolder) {
    const std::string path = LockFile(dataFolder).string();
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd >= 0)
        return Lock(true);
    m_errno = errno;
    if (m_errno != EACCES && m_errno != EROFS && m_errno != EPERM)
        return TState::Failed;
    // A folder that cannot be written: a lock (flock) needs no write access, so an existing
    // lock file still tells whether another instance runs here.
    const int writeErrno = m_errno;
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0) {
        // No lock file, and none can be made: no instance can hold the lock, and one that
        // cannot write the folder loses nothing by running beside another such one.
        if (errno == ENOENT) {
            m_errno = writeErrno;
            return TState::ReadOnly;
        }
        m_errno = errno;
        return TState::Failed;
    }
    const TState state = Lock(false);
    if (state == TState::ReadOnly)
        m_errno = writeErrno;
    return state;
}

CInstanceLock::TState CInstanceLock::Lock(bool writable) {
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        m_errno = errno;
        ::close(m_fd);
        m_fd = -1;
        return m_errno == EWOULDBLOCK ? TState::HeldByOther : TState::Failed;
    }
    if (!writable)
        return TState::ReadOnly;
    // A holder that was killed left its address behind; a second start waiting for ours must
    // not call that dead one in the meantime.
    const int ignored = ::ftruncate(m_fd, 0);
    (void)ignored;
    return TState::Owned;
}

bool CInstanceLock::WriteOwner(const std::string& address) {
    if (m_fd < 0 || ::ftruncate(m_fd, 0) != 0)
        return false;
    const std::string line = address + "\n";
    return ::pwrite(m_fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
}

std::string CInstanceLock::ReadOwner(const std::filesystem::path& dataFolder) {
    const int fd = ::open(LockFile(dataFolder).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return {};
    std::string text(buffer, static_cast<size_t>(n));
    const size_t end = text.find('\n');
    // Only a complete line counts: the holder may be writing it right now.
    if (end == std::string::npos)
        return {};
    text.resize(end);
    return text;
}

}  // namespace orv
