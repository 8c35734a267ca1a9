#pragma once
// CDeleteTasksDlg: the confirmation before tasks are deleted. It names the tasks and lets the
// user choose what happens to their files (logic/DeleteChoice.h): the downloaded files of
// completed tasks stay unless the user ticks their box; the partial files of unfinished
// tasks go unless the user ticks "Keep". A box that concerns none of the tasks is disabled.
#include <QDialog>
#include <string>
#include <vector>

#include "logic/DeleteChoice.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace orv {

class CDeleteTasksDlg final : public QDialog {
    Q_OBJECT

public:
    CDeleteTasksDlg(const std::vector<std::u16string>& names, bool anyCompleted,
                    bool anyUnfinished, QWidget* parent = nullptr);

    TDeleteChoice Choice() const;
    QCheckBox* DeleteDownloadedBox() const { return m_deleteDownloaded; }
    QCheckBox* KeepPartialBox() const { return m_keepPartial; }
    QLabel* Question() const { return m_question; }
    QPushButton* DeleteButton() const { return m_delete; }

private:
    QLabel* m_question = nullptr;
    QCheckBox* m_deleteDownloaded = nullptr;
    QCheckBox* m_keepPartial = nullptr;
    QLabel* m_partialNote = nullptr;
    QPushButton* m_delete = nullptr;
};

}  // namespace orv
