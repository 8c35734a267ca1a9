/*
 * Finds the files a task left, picks those a delete choice removes, removes them and words the
 * confirmation and the result. TaskFilesOf reads the paths from the task as UTF-16 text.
 * DeleteTaskFiles asks FilesToDelete for the candidates and checks each one against the save
 * folder with IsDirectlyInside. It then inspects the file with a non-following stat before
 * unlinkat. Paths are sorted into removed, refused and failed, and DeleteOutcomeText reports the
 * last two. Text becomes a filesystem path only where a path is used.
 */
#include "DeleteChoice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Utf16.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {

namespace {

std::filesystem::path PathOf(const std::u16string& text) {
    return std::filesystem::path(NarrowFromWide(text));
}

// "/a/b/" and "/a/b" are the same folder.
std::filesystem::path FolderForm(const std::filesystem::path& folder) {
    std::filesystem::path normal = folder.lexically_normal();
    // lexically_normal leaves a trailing separator as an empty filename, so "/a/b/" is cut to
    // "/a/b"; the root is excluded so "/" stays "/".
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

// Owns a read-only directory descriptor of the folder and closes it on destruction; a failed open
// keeps -1 and records errno at once, before a later call can change it.
class CFolderHandle {
public:
    explicit CFolderHandle(const std::filesystem::path& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          m_error(m_fd < 0 ? errno : 0) {}
    ~CFolderHandle() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFolderHandle(const CFolderHandle&) = delete;
    CFolderHandle& operator=(const CFolderHandle&) = delete;
    int Fd() const { return m_fd; }
    int Error() const { return m_error; }  // errno of a failed open

private:
    int m_fd;
    int m_error;
};

}  // namespace

TTaskFiles TaskFilesOf(CTask& task) {
    TTaskFiles files;
    auto* urlTask = dynamic_cast<CUrlTask*>(&task);
    if (urlTask == nullptr)
        return files;
    const std::u16string name = task.GetFileName();  // refreshes the three paths
    files.completed = task.GetState() == DL_STATE_COMPLETED;
    files.folder = task.GetSavePath();
    if (!name.empty() && !files.folder.empty()) {
        files.output = files.folder;
        // A separator is added only when missing, so "/d" and "/d/" both give "/d/name".
        if (files.output.back() != u'/')
            files.output += u'/';
        files.output += name;
    }
    files.temporary = urlTask->DownloadInfo().strTempFilePath;
    files.state = urlTask->DownloadInfo().strStateFilePath;
    return files;
}

std::vector<std::filesystem::path> FilesToDelete(const TTaskFiles& files,
                                                 const TDeleteChoice& choice) {
    std::vector<std::filesystem::path> paths;
    if (files.completed) {
        // A completed download has no partial files left; its output is the user's file.
        if (choice.deleteDownloaded && !files.output.empty())
            paths.push_back(PathOf(files.output));
        return paths;
    }
    // The output name of an unfinished task may belong to another file: never removed.
    if (choice.keepPartial)
        return paths;
    if (!files.temporary.empty())
        paths.push_back(PathOf(files.temporary));
    if (!files.state.empty())
        paths.push_back(PathOf(files.state));
    return paths;
}

bool IsDirectlyInside(const std::filesystem::path& folder, const std::filesystem::path& file) {
    // A relative path on either side cannot be matched against the opened folder, so it is never
    // treated as inside.
    if (folder.empty() || !folder.is_absolute() || !file.is_absolute())
        return false;
    const std::filesystem::path normal = file.lexically_normal();
    const std::filesystem::path name = normal.filename();
    // "." or ".." would name the folder or its parent, not an entry in it; "/d/x/.." normalizes to
    // "/d/", whose filename is empty.
    if (name.empty() || name == "." || name == "..")
        return false;
    // E.g. folder "/d/" and file "/d/./f.tmp": the file normalizes to "/d/f.tmp", whose parent
    // "/d" equals FolderForm("/d/").
    return normal.parent_path() == FolderForm(folder);
}

TDeleteOutcome DeleteTaskFiles(const TTaskFiles& files, const TDeleteChoice& choice) {
    TDeleteOutcome outcome;
    const std::vector<std::filesystem::path> paths = FilesToDelete(files, choice);
    if (paths.empty())
        return outcome;
    const std::filesystem::path folder = PathOf(files.folder);
    // The folder is opened once, and every later look and removal goes by name relative to this
    // descriptor rather than by full path.
    CFolderHandle handle(FolderForm(folder));
    for (const std::filesystem::path& path : paths) {
        // The containment check comes before the open result, so an outside path is refused even
        // when the folder could not be opened.
        if (!IsDirectlyInside(folder, path)) {
            outcome.refused.push_back(path);
            continue;
        }
        if (handle.Fd() < 0) {
            // A missing save folder means its files are gone too, so ENOENT is not reported; any
            // other open error marks each inside path as failed.
            if (handle.Error() != ENOENT)
                outcome.failed.push_back(path);
            continue;
        }
        // Looked at and removed relative to the opened folder, without following a link: a
        // link found here is refused, and unlinkat never removes the target of one anyway.
        const std::string name = path.lexically_normal().filename().string();
        struct stat info {};
        if (::fstatat(handle.Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                outcome.failed.push_back(path);
            continue;
        }
        // Only a regular file is removed; a link, a folder or any other kind of entry is refused.
        if (!S_ISREG(info.st_mode)) {
            outcome.refused.push_back(path);
            continue;
        }
        // A file that vanished between the stat and the unlink counts as neither removed nor
        // failed.
        if (::unlinkat(handle.Fd(), name.c_str(), 0) == 0)
            outcome.removed.push_back(path);
        else if (errno != ENOENT)
            outcome.failed.push_back(path);
    }
    return outcome;
}

std::u16string DeleteQuestionText(const std::vector<std::u16string>& names, int shown) {
    const size_t count = names.size();
    std::u16string text = u"Delete ";
    text += count == 1 ? u"this task?" : WideFromNarrow(std::to_string(count)) + u" tasks?";
    // A negative `shown` counts as 0; e.g. 5 names with shown 3 list three, then "and 2 more".
    const size_t listed = std::min(count, static_cast<size_t>(std::max(shown, 0)));
    for (size_t i = 0; i < listed; ++i)
        text += u"\n" + (names[i].empty() ? std::u16string(u"(no name)") : names[i]);
    if (count > listed)
        text += u"\nand " + WideFromNarrow(std::to_string(count - listed)) + u" more";
    return text;
}

std::u16string DeleteOutcomeText(const TDeleteOutcome& outcome, int shown) {
    std::vector<std::u16string> lines;
    // Refused lines come before failed ones, and the `shown` limit counts both lists together.
    for (const std::filesystem::path& path : outcome.refused)
        lines.push_back(WideFromNarrow(path.string()) +
                        u" (a link, a folder or outside the save folder)");
    for (const std::filesystem::path& path : outcome.failed)
        lines.push_back(WideFromNarrow(path.string()) + u" (it could not be removed)");
    if (lines.empty())
        return {};
    std::u16string text = lines.size() == 1 ? u"This file was not deleted:"
                                            : u"These files were not deleted:";
    const size_t listed = std::min(lines.size(), static_cast<size_t>(std::max(shown, 0)));
    for (size_t i = 0; i < listed; ++i)
        text += u"\n" + lines[i];
    if (lines.size() > listed)
        text += u"\nand " + WideFromNarrow(std::to_string(lines.size() - listed)) + u" more";
    return text;
}

std::u16string TaskDisplayName(CTask& task) {
    std::u16string name = task.GetFileName();
    // A URL task without a file name falls back to its URL; any other task without one gets an
    // empty name.
    if (name.empty()) {
        if (auto* urlTask = dynamic_cast<CUrlTask*>(&task))
            name = urlTask->CreateParameter().strUrl;
    }
    return name;
}

}  // namespace orv
