#include "TaskActions.h"

#include <sys/stat.h>

#include "UrlCheck.h"
#include "Utf16.h"
#include "model/UrlTask.h"

namespace orv {

std::optional<std::u16string> UrlFromPastedText(const std::u16string& text) {
    // Blanks inside one URL are taken, but a list of URLs is not one URL with blanks.
    if (CheckUrl(text) != TUrlProblem::None || UrlsFromText(text).size() > 1)
        return std::nullopt;
    return NormalizeUrl(text);
}

std::u16string UrlsOfTasks(const std::vector<CTask*>& tasks) {
    std::u16string text;
    for (CTask* task : tasks) {
        auto* urlTask = dynamic_cast<CUrlTask*>(task);
        if (urlTask == nullptr || urlTask->CreateParameter().strUrl.empty())
            continue;
        if (!text.empty())
            text += u'\n';
        text += urlTask->CreateParameter().strUrl;
    }
    return text;
}

std::u16string OpenProblemText(TOpenProblem problem, const std::u16string& path) {
    switch (problem) {
    case TOpenProblem::None:
        return {};
    case TOpenProblem::NoFolder:
        return u"The task has no save folder.";
    case TOpenProblem::FolderMissing:
        return u"The folder " + path + u" does not exist (it may have been moved or deleted).";
    case TOpenProblem::FileMissing:
        return u"The file " + path + u" does not exist (it may have been moved or deleted).";
    case TOpenProblem::NoHandler:
        return u"No program is set up to open " + path + u".";
    }
    return {};
}

TOpenProblem CheckOpenTarget(const std::u16string& path, bool openFile) {
    // A task without a save folder gives an empty or relative path, which would be looked up
    // in whatever the current folder is.
    if (path.empty() || path.front() != u'/')
        return TOpenProblem::NoFolder;
    struct stat info {};
    const bool exists = ::stat(NarrowFromWide(path).c_str(), &info) == 0;
    if (openFile)
        return exists && !S_ISDIR(info.st_mode) ? TOpenProblem::None : TOpenProblem::FileMissing;
    return exists && S_ISDIR(info.st_mode) ? TOpenProblem::None : TOpenProblem::FolderMissing;
}

}  // namespace orv
