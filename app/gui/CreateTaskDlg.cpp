/*
 * A dialog that shows a TCreateTaskForm for the user to check and edit before a download starts.
 * The constructor builds the widgets with BuildLayout and then copies the form into them with
 * Fill. accept checks the URL and the connection count, and only when both pass does it write the
 * fields back into m_form and close through QDialog::accept. The problem labels stay hidden until
 * accept finds a mistake, and after that they follow the typing. The folder button calls
 * m_folderPicker, which starts out as a QFileDialog folder chooser.
 */
#include "CreateTaskDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <climits>

#include "AppLook.h"
#include "QtText.h"
#include "logic/UrlCheck.h"

namespace orv {

namespace {

QString PickFolder(QWidget* owner, const QString& start) {
    // An empty string comes back when the user cancels the chooser.
    return QFileDialog::getExistingDirectory(owner, QString(), start,
                                             QFileDialog::ShowDirsOnly);
}

QLabel* Label(const char* text) { return new QLabel(QString::fromLatin1(text)); }

}  // namespace

CCreateTaskDlg::CCreateTaskDlg(TCreateTaskForm form, QWidget* parent)
    : QDialog(parent), m_form(std::move(form)), m_folderPicker(PickFolder) {
    setWindowTitle(QStringLiteral("Create Task"));
    // The dialog stays above other windows, and the title bar's context help button is removed.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Fill writes into the widgets BuildLayout creates, so it must come second.
    BuildLayout();
    Fill();
}

QLineEdit* CCreateTaskDlg::AddTextField(const char* objectName) {
    // Each field is a child of the dialog and carries an object name, so it can be looked up with
    // findChild.
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(objectName));
    // QLineEdit's default limit of 32767 characters would otherwise cut longer text, such as a
    // long URL.
    edit->setMaxLength(INT_MAX);  // no limit of its own
    return edit;
}

void CCreateTaskDlg::BuildLayout() {
    m_url = AddTextField("url");
    m_fileName = AddTextField("fileName");
    m_savePath = AddTextField("savePath");
    m_refer = AddTextField("refer");
    m_connections = AddTextField("connections");
    // Only digits can be typed, but an empty text also passes the validator, so the range is left
    // to ParseConnections on accept.
    m_connections->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    m_connections->setMaximumWidth(64);
    m_userName = AddTextField("userName");
    m_password = AddTextField("password");
    m_password->setEchoMode(QLineEdit::Password);
    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_browse->setObjectName(QStringLiteral("browse"));
    // Not auto-default, so Enter while this button has focus still presses Download Now.
    m_browse->setAutoDefault(false);
    m_browse->setFixedWidth(m_browse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    connect(m_browse, &QPushButton::clicked, this, &CCreateTaskDlg::Browse);
    m_login = new QCheckBox(QStringLiteral("Login to Server:"), this);
    m_login->setObjectName(QStringLiteral("login"));
    m_urlProblem = new QLabel(this);
    m_urlProblem->setObjectName(QStringLiteral("urlProblem"));
    m_urlProblem->setWordWrap(true);
    StyleAsProblem(m_urlProblem);
    m_urlProblem->hide();
    // Once shown, the message follows the typing and disappears with the mistake.
    connect(m_url, &QLineEdit::textEdited, this, [this] {
        // Only a message that accept has already shown is refreshed; textEdited is not sent for
        // setText, so Fill never brings it up.
        if (!m_urlProblem->isHidden())
            ShowUrlProblem();
    });
    auto* range = new QLabel(QStringLiteral("(%1-%2)").arg(kMinConnections).arg(kMaxConnections),
                             this);
    range->setObjectName(QStringLiteral("connectionsRange"));
    m_connectionsProblem =
        new QLabel(QStringLiteral("Enter a number from %1 to %2.").arg(kMinConnections).arg(kMaxConnections),
                   this);
    m_connectionsProblem->setObjectName(QStringLiteral("connectionsProblem"));
    StyleAsProblem(m_connectionsProblem);
    m_connectionsProblem->hide();
    connect(m_connections, &QLineEdit::textEdited, this, [this] {
        // While it is shown, the message hides as soon as the text parses as an allowed count.
        if (!m_connectionsProblem->isHidden())
            m_connectionsProblem->setVisible(
                !ParseConnections(FromQString(m_connections->text())).has_value());
    });
    connect(m_login, &QCheckBox::toggled, this, [this](bool on) {
        m_userName->setEnabled(on);
        m_password->setEnabled(on);
    });

    auto* fields = new QGridLayout();
    // Row 1 holds the URL problem under the URL; column 2 is only for the browse button, so the
    // other fields span columns 1 and 2.
    fields->addWidget(Label("URL:"), 0, 0);
    fields->addWidget(m_url, 0, 1, 1, 2);
    fields->addWidget(m_urlProblem, 1, 1, 1, 2);
    fields->addWidget(Label("Rename:"), 2, 0);
    fields->addWidget(m_fileName, 2, 1, 1, 2);
    fields->addWidget(Label("Save to:"), 3, 0);
    fields->addWidget(m_savePath, 3, 1);
    fields->addWidget(m_browse, 3, 2);
    fields->addWidget(Label("Refer:"), 4, 0);
    fields->addWidget(m_refer, 4, 1, 1, 2);
    fields->addWidget(Label("Connections:"), 5, 0);
    auto* connectionsRow = new QHBoxLayout();
    connectionsRow->addWidget(m_connections);
    connectionsRow->addWidget(range);
    connectionsRow->addWidget(m_connectionsProblem);
    connectionsRow->addStretch(1);
    fields->addLayout(connectionsRow, 5, 1);
    fields->setColumnStretch(1, 1);

    auto* login = new QGridLayout();
    // The 24-pixel left margin sets the login fields in under the check box.
    login->setContentsMargins(24, 0, 0, 0);
    login->addWidget(Label("User Name:"), 0, 0);
    login->addWidget(m_userName, 0, 1);
    login->addWidget(Label("Password:"), 0, 2);
    login->addWidget(m_password, 0, 3);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* confirm =
        buttons->addButton(QStringLiteral("Download Now"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("downloadNow"));
    confirm->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CCreateTaskDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CCreateTaskDlg::reject);

    auto* page = new QVBoxLayout(this);
    page->addLayout(fields);
    page->addSpacing(6);
    page->addWidget(m_login);
    page->addLayout(login);
    page->addSpacing(10);
    page->addWidget(buttons);
    resize(520, sizeHint().height());
}

void CCreateTaskDlg::Fill() {
    m_url->setText(ToQString(m_form.strUrl));
    m_fileName->setText(ToQString(m_form.strFileName));
    m_savePath->setText(ToQString(m_form.strSavePath));
    m_refer->setText(ToQString(m_form.strRefer));
    m_connections->setText(QString::number(m_form.nConnections));
    // bLogin is stored back in normalized form, and then any non-zero value ticks the box.
    m_form.bLogin = NormalizeCheckState(m_form.bLogin);
    m_login->setChecked(m_form.bLogin != 0);
    // setChecked sends toggled only on a change, so without these lines an unticked form would
    // leave both fields enabled.
    m_userName->setEnabled(m_login->isChecked());
    m_password->setEnabled(m_login->isChecked());
    m_userName->setText(ToQString(m_form.strUserName));
    m_password->setText(ToQString(m_form.strPassword));
}

void CCreateTaskDlg::Browse() {
    const QString folder = m_folderPicker(this, m_savePath->text());
    // An empty answer is a cancelled choice, and the path stays as it was.
    if (folder.isEmpty())
        return;
    m_form.strSavePath = FromQString(folder);
    m_savePath->setText(folder);
}

bool CCreateTaskDlg::ShowUrlProblem() {
    const TUrlProblem problem = CheckUrl(FromQString(m_url->text()));
    // The text is set even when there is no problem; the label is simply hidden then.
    m_urlProblem->setText(ToQString(UrlProblemText(problem)));
    m_urlProblem->setVisible(problem != TUrlProblem::None);
    return problem == TUrlProblem::None;
}

void CCreateTaskDlg::accept() {
    // A bad URL keeps the dialog open with the URL selected for retyping, and nothing is copied
    // into m_form.
    if (!ShowUrlProblem()) {
        QApplication::beep();
        m_url->setFocus();
        m_url->selectAll();
        return;
    }
    // The URL is normalized as it is stored, so the form can differ from what the field shows.
    m_form.strUrl = NormalizeUrl(FromQString(m_url->text()));
    m_form.strFileName = FromQString(m_fileName->text());
    m_form.strSavePath = FromQString(m_savePath->text());
    m_form.strRefer = FromQString(m_refer->text());
    const std::optional<uint32_t> connections = ParseConnections(FromQString(m_connections->text()));
    // When the count fails, the fields above are already in m_form, but the dialog stays open and
    // the next accept copies them again.
    m_connectionsProblem->setVisible(!connections);
    if (!connections) {
        QApplication::beep();
        m_connections->setFocus();
        m_connections->selectAll();
        return;
    }
    m_form.nConnections = *connections;
    m_form.bLogin = m_login->isChecked() ? 1 : 0;
    m_form.strUserName = FromQString(m_userName->text());
    m_form.strPassword = FromQString(m_password->text());
    // Only here, with both checks passed, does the dialog close as accepted.
    QDialog::accept();
}

}  // namespace orv
