#pragma once
// Deleting tasks: what the confirmation asks, and which files go with the tasks.
//
// A completed task leaves its output file; an unfinished one leaves its data file (.tmp) and
// its state file (.cfg, which may hold a password). The user chooses in the confirmation:
// the output files stay unless "Also delete the downloaded files" is ticked; the partial
// files go with their task unless "Keep the partial files" is ticked.
//
// Only plain files directly inside the task's save folder are ever removed. A symbolic link
// is not a downloaded file: it is left alone (neither it nor its target is touched), and so
// is a folder or any path outside the save folder.
#include <filesystem>
#include <string>
#include <vector>

#include "model/Task.h"

namespace orv {

struct TDeleteChoice {
    bool deleteDownloaded = false;  // the output files of completed tasks
    bool keepPartial = false;  // the .tmp and .cfg files of unfinished tasks

    bool operator==(const TDeleteChoice&) const = default;
};

// The files a task may leave on disk, as the task last reported them.
struct TTaskFiles {
    bool completed = false;
    std::u16string folder;  // the save folder
    std::u16string output;  // full path of the output file; empty when not known
    std::u16string temporary;  // the .tmp path; empty when not known
    std::u16string state;  // the .cfg path; empty when not known
};

// Reads the task's files (asking the engine while the task has a download). For a task that
// is not a URL task nothing is known.
TTaskFiles TaskFilesOf(CTask& task);

// The files the choice removes, in the order output, data file, state file.
std::vector<std::filesystem::path> FilesToDelete(const TTaskFiles& files,
                                                 const TDeleteChoice& choice);

// Whether `file` names an entry directly inside `folder` (both absolute; compared after
// removing "." and ".." lexically).
bool IsDirectlyInside(const std::filesystem::path& folder, const std::filesystem::path& file);

struct TDeleteOutcome {
    std::vector<std::filesystem::path> removed;
    std::vector<std::filesystem::path> refused;  // outside the folder, a link, not a plain file
    std::vector<std::filesystem::path> failed;  // the removal itself failed
};

// Removes the files the choice names, each only when it is a plain file directly inside the
// task's folder; a file that does not exist is neither removed nor refused.
TDeleteOutcome DeleteTaskFiles(const TTaskFiles& files, const TDeleteChoice& choice);

// What the user is told after deleting when a file the choice named is still on disk (empty
// when every one went): each such path with why, the first `shown` of them, then
// "and N more".
std::u16string DeleteOutcomeText(const TDeleteOutcome& outcome, int shown = 5);

// The confirmation's question: the number of tasks, then the first names (at most
// `shown`), then "and N more" for the rest.
std::u16string DeleteQuestionText(const std::vector<std::u16string>& names, int shown = 3);
// The name a task is shown with in the question: its file name, else its URL.
std::u16string TaskDisplayName(CTask& task);

}  // namespace orv
