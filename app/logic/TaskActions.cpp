#include "TaskActions.h"

#include <sys/stat.h>

#include "core/Strings.h"
#include "model/UrlTask.h"

namespace orv {

namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

bool StartsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::u16string> UrlFromPastedText(const std::u16string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    const std::u16string url = text.substr(begin, end - begin);
    for (char16_t c : url) {
        if (c < 0x20 || c == 0x7f || c == u' ')
            return std::nullopt;  // more than one line or word
    }
    for (std::u16string_view scheme : {u"http://", u"https://", u"ftp://"}) {
        if (!StartsWithNoCase(url, scheme))
            continue;
        const std::u16string rest = url.substr(scheme.size());
        const size_t hostEnd = rest.find_first_of(u"/?#");
        std::u16string authority = rest.substr(0, hostEnd);
        const size_t at = authority.rfind(u'@');
        if (at != std::u16string::npos)
            authority = authority.substr(at + 1);
        if (authority.empty() || authority.front() == u':')
            return std::nullopt;
        return url;
    }
    return std::nullopt;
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
