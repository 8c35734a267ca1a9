#pragma once
// The main window's commands: identifiers, texts, enabling rules and what a double-click on
// a row opens.
#include <cstdint>
#include <string>
#include <vector>

#include "model/Task.h"

namespace orv {

enum TCommandId : int {
    ID_TASK_CREATE = 32777,
    ID_TASK_START = 32778,
    ID_TASK_STOP = 32779,
    ID_TASK_DELETE = 32780,
    ID_OPTIONS = 32781,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    // Commands of our own, beside those above.
    ID_TASK_MOVE_UP = 32782,
    ID_TASK_MOVE_DOWN = 32783,
    ID_TASK_OPEN = 32784,
    ID_TASK_OPEN_FOLDER = 32785,
    ID_TASK_COPY_URL = 32786,
    ID_TASK_SELECT_ALL = 32787,
    ID_TASK_PASTE_URL = 32788,
    ID_TASK_MOVE_TOP = 32789,
    ID_TASK_MOVE_BOTTOM = 32790,
    ID_TASK_START_NOW = 32791,
};

// The string shown in the status bar while the command's menu item is highlighted; empty
// for commands that have none (and for unknown identifiers).
std::u16string CommandStatusText(int id);

// The enabled state of the commands that act on the selection. Creating a task and the
// options are always enabled; moving up and down, open, open folder and copy URL are
// enabled as delete is.
struct TCommandStates {
    bool start = false;  // some selected task is not running
    bool stop = false;  // some selected task is running
    bool del = false;  // something is selected

    bool operator==(const TCommandStates&) const = default;
};

TCommandStates ComputeCommandStates(const std::vector<CTask*>& selected);

// What a double-click on a task's row opens: the downloaded file of a completed task,
// otherwise the task's save folder.
struct TOpenTarget {
    bool openFile = false;  // false: show the folder
    std::u16string path;

    bool operator==(const TOpenTarget&) const = default;
};

// The folder is the save path with a '/' added when it is not empty and lacks one.
TOpenTarget OpenTargetFor(CTask& task);

}  // namespace orv
