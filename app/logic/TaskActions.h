#pragma once
// The list actions beside the row commands: opening a task's file or folder (and why it
// failed), copying task URLs, and a new task from a URL on the clipboard.
#include <optional>
#include <string>
#include <vector>

#include "model/Task.h"

namespace orv {

// The URL a pasted text holds (NormalizeUrl: no blanks around it, spaces inside as %20) when
// it is one line naming one http, https or ftp URL with a host; nothing otherwise.
std::optional<std::u16string> UrlFromPastedText(const std::u16string& text);

// The URLs of the tasks, one per line, in the given order (tasks without a URL are left out).
std::u16string UrlsOfTasks(const std::vector<CTask*>& tasks);

// What the user is told when a file or folder cannot be opened.
enum class TOpenProblem {
    None,
    NoFolder,  // the task has no save folder
    FolderMissing,
    FileMissing,
    NoHandler,  // the desktop found no program for it
};
std::u16string OpenProblemText(TOpenProblem problem, const std::u16string& path);
// The problem known before asking the desktop: a missing path. `openFile` tells whether the
// path is a file (else a folder).
TOpenProblem CheckOpenTarget(const std::u16string& path, bool openFile);

}  // namespace orv
