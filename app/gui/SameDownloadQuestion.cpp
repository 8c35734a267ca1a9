#include "SameDownloadQuestion.h"

#include <QMessageBox>
#include <QPushButton>

#include "QtText.h"
#include "logic/DeleteChoice.h"

namespace orv {

namespace {

QPushButton* AddButton(QMessageBox& box, const char* text, QMessageBox::ButtonRole role,
                       const char* name) {
    QPushButton* button = box.addButton(QString::fromLatin1(text), role);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

TAddAnswer AskAboutSameDownload(QWidget* parent, CAppSession& session,
                                const TCreateTaskForm& form) {
    TAddAnswer answer;
    if (CTask* existing =
            FindSameDownload(session.Manager().Tasks(), form.strUrl, form.strSavePath)) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Create Task"),
                        QStringLiteral("This URL is already in the list, saved to the same "
                                       "folder:\n%1")
                            .arg(ToQString(TaskDisplayName(*existing))),
                        QMessageBox::NoButton, parent);
        box.setObjectName(QStringLiteral("sameDownloadQuestion"));
        box.setInformativeText(
            QStringLiteral("Another copy would be saved under a new name such as \"(1)NAME\"."));
        QPushButton* show = AddButton(box, "&Show Existing Task", QMessageBox::AcceptRole,
                                      "showExisting");
        QPushButton* another =
            AddButton(box, "&Add Another Copy", QMessageBox::DestructiveRole, "addAnother");
        AddButton(box, "Cancel", QMessageBox::RejectRole, "cancel");
        box.setDefaultButton(show);
        box.exec();
        if (box.clickedButton() == show) {
            answer.decision = TAddDecision::ShowExisting;
            answer.existing = existing;
        } else if (box.clickedButton() != another) {
            answer.decision = TAddDecision::Cancel;
        }
        return answer;
    }
    std::optional<TKeptPartial> kept = session.KeptPartialFor(form.strUrl, form.strSavePath);
    if (!kept)
        return answer;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Create Task"),
                    QStringLiteral("The partial files of an earlier download of this URL are "
                                   "in this folder:\n%1")
                        .arg(ToQString(kept->TempFile())),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("keptPartialQuestion"));
    box.setInformativeText(QStringLiteral("Continue from them, or start over under a new name?"));
    QPushButton* resume =
        AddButton(box, "&Continue Download", QMessageBox::AcceptRole, "continueKept");
    QPushButton* fresh = AddButton(box, "Start &Over", QMessageBox::DestructiveRole, "startOver");
    AddButton(box, "Cancel", QMessageBox::RejectRole, "cancel");
    box.setDefaultButton(resume);
    box.exec();
    if (box.clickedButton() == resume) {
        answer.decision = TAddDecision::Resume;
        answer.kept = kept;
    } else if (box.clickedButton() != fresh) {
        answer.decision = TAddDecision::Cancel;
    }
    return answer;
}

}  // namespace orv
