#pragma once
// CCreateTaskDlg: the modal "Create Task" dialog. It shows a form (logic/CreateTaskForm.h),
// lets the user edit it and, on "Download Now", takes the fields back; an invalid
// "Connections:" value (the field takes digits only) beeps, says "1 to 20" beside the field,
// focuses it and keeps the dialog open. User Name and Password can be edited only while
// "Login to Server:" is ticked. The dialog stays
// above other windows. A URL that is not http, https or ftp with a host is refused the same
// way, and a line under the field says what is wrong with it.
#include <QDialog>
#include <functional>

#include "logic/CreateTaskForm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orv {

class CCreateTaskDlg final : public QDialog {
    Q_OBJECT

public:
    // Asks for a folder; returns an empty string when the user cancels.
    using TFolderPicker = std::function<QString(QWidget* owner, const QString& start)>;

    explicit CCreateTaskDlg(TCreateTaskForm form, QWidget* parent = nullptr);

    // The values: as given before the dialog was confirmed, as entered after.
    const TCreateTaskForm& Form() const { return m_form; }

    // Replaces the platform folder dialog (tests).
    void SetFolderPicker(TFolderPicker picker) { m_folderPicker = std::move(picker); }

    void accept() override;

private:
    QLineEdit* AddTextField(const char* objectName);
    void BuildLayout();
    void Fill();
    void Browse();
    // Shows what is wrong with the URL beside the field (hidden when nothing is).
    bool ShowUrlProblem();

    TCreateTaskForm m_form;
    TFolderPicker m_folderPicker;
    QLineEdit* m_url = nullptr;
    QLabel* m_urlProblem = nullptr;
    QLineEdit* m_fileName = nullptr;
    QLineEdit* m_savePath = nullptr;
    QPushButton* m_browse = nullptr;
    QLineEdit* m_refer = nullptr;
    QLineEdit* m_connections = nullptr;
    QLabel* m_connectionsProblem = nullptr;
    QCheckBox* m_login = nullptr;
    QLineEdit* m_userName = nullptr;
    QLineEdit* m_password = nullptr;
};

}  // namespace orv
