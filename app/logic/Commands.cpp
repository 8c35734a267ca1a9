/*
 * Maps command identifiers to status-bar texts, derives which selection commands are enabled from
 * whether the selected tasks are running, and chooses what a double-click on a row opens.
 */
#include "Commands.h"
#include "orvanth.h"

namespace orv {

std::u16string CommandStatusText(int id) {
    // Identifiers without a case, including stop and options, give an empty text.
    switch (id) {
    case ID_TASK_CREATE:
        return u"Create new task";
    case ID_TASK_START:
        return u"Start task";
    case ID_TASK_DELETE:
        return u"Delete task";
    case ID_APP_EXIT:
        return u"Quit the application; prompts to save documents";
    case ID_VIEW_TOOLBAR:
        return u"Show or hide the toolbar";
    case ID_VIEW_STATUS_BAR:
        return u"Show or hide the status bar";
    case ID_APP_ABOUT:
        return u"Display program information, version number and copyright";
    case ID_TASK_MOVE_UP:
        return u"Move the selected tasks up the queue";
    case ID_TASK_MOVE_DOWN:
        return u"Move the selected tasks down the queue";
    case ID_TASK_MOVE_TOP:
        return u"Move the selected tasks to the top of the queue";
    case ID_TASK_MOVE_BOTTOM:
        return u"Move the selected tasks to the bottom of the queue";
    case ID_TASK_START_NOW:
        return u"Start the selected tasks at once, beyond the number of simultaneous downloads";
    case ID_TASK_OPEN:
        return u"Open the downloaded file, or the folder of an unfinished download";
    case ID_TASK_OPEN_FOLDER:
        return u"Open the folder the task saves to";
    case ID_TASK_COPY_URL:
        return u"Copy the URLs of the selected tasks";
    case ID_TASK_SELECT_ALL:
        return u"Select every task";
    case ID_TASK_PASTE_URL:
        return u"Create a new task for the URL on the clipboard";
    default:
        return {};
    }
}

TCommandStates ComputeCommandStates(const std::vector<CTask*>& selected) {
    TCommandStates states;
    // With nothing selected, every selection command stays disabled.
    if (selected.empty())
        return states;
    states.del = true;
    // A mixed selection, such as one running and one stopped task, enables both start and stop.
    for (CTask* task : selected) {
        if (task->IsRunning())
            states.stop = true;
        else
            states.start = true;
    }
    return states;
}

TOpenTarget OpenTargetFor(CTask& task) {
    std::u16string folder = task.GetSavePath();
    // Example: "/data/dl" and "a.iso" give "/data/dl/a.iso"; an empty save path stays empty,
    // leaving only the file name.
    if (!folder.empty() && folder.back() != u'/')
        folder += u'/';
    // Only a completed task opens its file; every other state opens the folder.
    if (task.GetState() == DL_STATE_COMPLETED)
        return {true, folder + task.GetFileName()};
    return {false, folder};
}

}  // namespace orv
