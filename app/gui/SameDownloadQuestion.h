#pragma once
// The questions asked when a confirmed "Create Task" dialog names a download that is already
// there: a task of the list with the same URL and folder (show it instead of a second copy
// named "(1)NAME"), or the partial files an earlier download of the URL kept in that folder
// (continue from them instead of starting a new file from 0).
#include <QString>
#include <optional>

#include "logic/AppSession.h"

class QWidget;

namespace orv {

enum class TAddDecision {
    Create,  // a new task, as the dialog asked
    ShowExisting,  // select the task already listed
    Resume,  // a task that continues from the kept files
    Cancel,  // nothing
};

struct TAddAnswer {
    TAddDecision decision = TAddDecision::Create;
    CTask* existing = nullptr;
    std::optional<TKeptPartial> kept;
};

// Asks only when there is something to ask; the buttons carry object names (showExisting,
// addAnother, continueKept, startOver, cancel) for tests.
TAddAnswer AskAboutSameDownload(QWidget* parent, CAppSession& session,
                                const TCreateTaskForm& form);

}  // namespace orv
