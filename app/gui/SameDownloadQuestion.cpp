/*
 * Before a new task is added, asks the user about a clash: first a listed task with the same URL
 * and save path, otherwise partial files kept from an earlier download. Ask shows a question box
 * with named buttons and returns the index of the one pressed. AskAboutSameDownload turns that
 * index into a TAddAnswer. When neither clash applies, the answer is returned as
 * default-constructed.
 */
#include "SameDownloadQuestion.h"

#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "QtText.h"
#include "logic/DeleteChoice.h"

namespace orv {

namespace {

// One button of the question box: its caption, its Qt role and its object name.
struct TChoice {
    const char* text;
    QMessageBox::ButtonRole role;
    const char* name;
};

// Asks with the given buttons (the first is the default); returns the index of the button
// pressed, or -1 when the box was closed otherwise.
int Ask(QWidget* parent, const char* name, const QString& text, const QString& detail,
        std::initializer_list<TChoice> choices) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Create Task"), text,
                    QMessageBox::NoButton, parent);
    box.setObjectName(QString::fromLatin1(name));
    box.setInformativeText(detail);
    std::vector<QPushButton*> buttons;
    for (const TChoice& choice : choices) {
        buttons.push_back(box.addButton(QString::fromLatin1(choice.text), choice.role));
        buttons.back()->setObjectName(QString::fromLatin1(choice.name));
    }
    // The choices must not be empty, since the first one becomes the default button.
    box.setDefaultButton(buttons.front());
    box.exec();
    // Closing the box without a button leaves clickedButton pointing at none of ours, which gives
    // -1.
    const auto found = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return found != buttons.end() ? static_cast<int>(found - buttons.begin()) : -1;
}

}  // namespace

TAddAnswer AskAboutSameDownload(QWidget* parent, CAppSession& session,
                                const TCreateTaskForm& form) {
    TAddAnswer answer;
    // Only the same-download case is asked about when both clashes apply, because this branch
    // returns.
    if (CTask* existing =
            FindSameDownload(session.Manager().Tasks(), form.strUrl, form.strSavePath)) {
        const int pressed = Ask(
            parent, "sameDownloadQuestion",
            QStringLiteral("This URL is already in the list, saved to the same folder:\n%1")
                .arg(ToQString(TaskDisplayName(*existing))),
            QStringLiteral("Another copy would be saved under a new name such as \"(1)NAME\"."),
            {{"&Show Existing Task", QMessageBox::AcceptRole, "showExisting"},
             {"&Add Another Copy", QMessageBox::DestructiveRole, "addAnother"},
             {"Cancel", QMessageBox::RejectRole, "cancel"}});
        // Index 0 shows the listed task. Index 1, Add Another Copy, keeps the default decision.
        // Cancel, or closing the box (-1), cancels.
        if (pressed == 0) {
            answer.decision = TAddDecision::ShowExisting;
            answer.existing = existing;
        } else if (pressed != 1) {
            answer.decision = TAddDecision::Cancel;
        }
        return answer;
    }
    // Reached only when no listed task matches both the URL and the save path.
    std::optional<TKeptPartial> kept = session.KeptPartialFor(form.strUrl, form.strSavePath);
    if (!kept)
        return answer;
    const int pressed =
        Ask(parent, "keptPartialQuestion",
            QStringLiteral("The partial files of an earlier download of this URL are in this "
                           "folder:\n%1")
                .arg(ToQString(kept->TempFile())),
            QStringLiteral("Continue from them, or start over under a new name?"),
            {{"&Continue Download", QMessageBox::AcceptRole, "continueKept"},
             {"Start &Over", QMessageBox::DestructiveRole, "startOver"},
             {"Cancel", QMessageBox::RejectRole, "cancel"}});
    // Index 0 resumes from the kept files. Start Over keeps the default decision, while Cancel or
    // closing the box cancels.
    if (pressed == 0) {
        answer.decision = TAddDecision::Resume;
        answer.kept = kept;
    } else if (pressed != 1) {
        answer.decision = TAddDecision::Cancel;
    }
    return answer;
}

}  // namespace orv
