#include "DeleteTasksDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "AppIcons.h"
#include "QtText.h"

namespace orv {

CDeleteTasksDlg::CDeleteTasksDlg(const std::vector<std::u16string>& names, bool anyCompleted,
                                 bool anyUnfinished, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Delete Tasks"));
    m_question = new QLabel(ToQString(DeleteQuestionText(names)), this);
    m_question->setObjectName(QStringLiteral("question"));
    m_question->setTextFormat(Qt::PlainText);

    m_deleteDownloaded =
        new QCheckBox(QStringLiteral("Also delete the downloaded files"), this);
    m_deleteDownloaded->setObjectName(QStringLiteral("deleteDownloaded"));
    m_deleteDownloaded->setToolTip(
        QStringLiteral("The finished files of completed downloads are removed from disk."));
    m_deleteDownloaded->setEnabled(anyCompleted);

    m_keepPartial = new QCheckBox(
        QStringLiteral("Keep the partial files (.tmp and .cfg) of unfinished downloads"), this);
    m_keepPartial->setObjectName(QStringLiteral("keepPartial"));
    m_keepPartial->setToolTip(QStringLiteral(
        "Unticked, the partial data and the resume state (which may hold a password) are "
        "removed with the task."));
    m_keepPartial->setEnabled(anyUnfinished);
    // Said in words too: a box left unticked loses what was downloaded so far.
    m_partialNote = new QLabel(
        QStringLiteral("The partial files of unfinished downloads are removed with their tasks "
                       "unless you keep them."),
        this);
    m_partialNote->setObjectName(QStringLiteral("partialNote"));
    m_partialNote->setWordWrap(true);
    m_partialNote->setVisible(anyUnfinished);

    auto* buttons = new QDialogButtonBox(this);
    m_delete = buttons->addButton(QStringLiteral("Delete"), QDialogButtonBox::AcceptRole);
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    // Beside a standard Cancel that shows an icon where the style gives buttons icons.
    if (style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons, nullptr, this))
        m_delete->setIcon(LoadAppIcon(TAppIcon::Delete));
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* icon = new QLabel(this);
    // Drawn for the screen's pixel ratio: the style's own question mark is a small bitmap.
    icon->setPixmap(LoadAppIcon(TAppIcon::Question).pixmap(QSize(32, 32), devicePixelRatioF()));
    auto* top = new QHBoxLayout();
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(m_question, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(6);
    layout->addWidget(m_deleteDownloaded);
    layout->addWidget(m_partialNote);
    layout->addWidget(m_keepPartial);
    layout->addWidget(buttons);
    // Enter deletes the tasks with the files as the boxes show; the boxes start at the
    // choice that removes no finished file.
    m_delete->setDefault(true);
}

TDeleteChoice CDeleteTasksDlg::Choice() const {
    TDeleteChoice choice;
    choice.deleteDownloaded = m_deleteDownloaded->isEnabled() && m_deleteDownloaded->isChecked();
    choice.keepPartial = !m_keepPartial->isEnabled() || m_keepPartial->isChecked();
    return choice;
}

}  // namespace orv
