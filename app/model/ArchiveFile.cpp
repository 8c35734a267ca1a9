/*
 * Reads and writes the program's files through POSIX calls. ReadWholeFile refuses anything but a
 * regular file. WriteFileAtomically writes a temporary file beside the target, syncs it and
 * renames it over the target, then syncs the folder. The archive pair converts between disk text
 * and the stream with FromDiskText and ToDiskText. SetAsideDamagedFile moves a file to the first
 * free ".damaged" name without replacing anything there.
 */
#include "ArchiveFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ArchiveStream.h"

namespace orv {

namespace {

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is treated as a failure, so the loop cannot spin forever.
        if (written <= 0)
            return false;
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Makes the rename itself durable; a failure here does not undo the save.
void SyncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool EnsureFolder(const std::filesystem::path& folder) {
    std::error_code error;
    // An empty path means the current folder, which exists.
    if (folder.empty() || std::filesystem::is_directory(folder, error))
        return true;
    // Parents are made first, recursively, each with mode 0700.
    if (!EnsureFolder(folder.parent_path()))
        return false;
    // EEXIST counts as success when the folder appeared meanwhile.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

bool ReadWholeFile(const std::filesystem::path& file, std::string& content) {
    content.clear();
    // Not blocking on a FIFO planted at the name, which would hang the start for good.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    // The check uses the descriptor already opened, so it judges the same file that is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A read of 0 is the end of the file and succeeds; a negative read fails and empties
            // content.
            ok = got == 0;
            break;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (!ok)
        content.clear();
    return ok;
}

bool WriteFileAtomically(const std::filesystem::path& file, std::string_view content,
                         mode_t mode) {
    const std::filesystem::path folder = file.parent_path();
    if (!EnsureFolder(folder))
        return false;
    // The temporary file sits in the target's folder, so the rename stays within one file system.
    std::string temporary = file.string() + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0)
        return false;
    // Each step runs only if the one before succeeded; fchmod widens or narrows the 0600 to mode
    // before any data is written.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
    // The descriptor is closed whatever happened, and a failed close fails the save.
    ok = (::close(fd) == 0) && ok;
    // The rename replaces an existing file in one step, so readers see either the old content or
    // the new.
    ok = ok && ::rename(temporary.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(folder.empty() ? std::filesystem::path(".") : folder);
    return true;
}

bool ReadArchiveFile(const std::filesystem::path& file, std::string& stream) {
    std::string disk;
    if (!ReadWholeFile(file, disk)) {
        stream.clear();
        return false;
    }
    stream = FromDiskText(disk);
    return true;
}

bool WriteArchiveFile(const std::filesystem::path& file, std::string_view stream) {
    return WriteFileAtomically(file, ToDiskText(stream));
}

namespace {

// 0, EEXIST when something is at `to`, or another errno.
int MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These errors mean the no-replace flag is unsupported; any other errno is returned as it is.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // A file system that cannot rename without replacing: a hard link fails on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

std::filesystem::path SetAsideDamagedFile(const std::filesystem::path& file, int& error) {
    constexpr int kMostCopies = 1000;
    error = 0;
    // Names tried: "file.damaged", then "file.damaged.1" up to "file.damaged.999".
    for (int copy = 0; copy < kMostCopies; ++copy) {
        std::filesystem::path aside = file;
        aside += ".damaged";
        if (copy > 0)
            aside += "." + std::to_string(copy);
        error = MoveNoReplace(file, aside);
        if (error == 0)
            return aside;
        // Only a taken name moves on to the next one; any other error ends the search with an
        // empty path.
        if (error != EEXIST)
            return {};
    }
    // When all 1000 names are taken, the result is an empty path and error stays EEXIST.
    return {};
}

}  // namespace orv
