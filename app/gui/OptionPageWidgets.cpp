/*
 * Builds the option sheet's pages as Qt widgets. Each constructor turns the page's members, taken
 * from the options or the app settings, into labelled fields in a grid packed at the top of the
 * page. Leave reads the fields back and returns the field to blame, or null when the page may be
 * left. WriteBack copies the members into the options. Validating pages put a hidden problem label
 * below their last row, and ReportProblem fills or hides it, so a successful Leave also clears an
 * earlier message. The General page keeps a TAppSettings copy instead of options: its WriteBack
 * does nothing, and Settings() hands out the values.
 */
#include "OptionPageWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "AppLook.h"
#include "QtText.h"
#include "logic/CreateTaskForm.h"

namespace orv {

namespace {

QLineEdit* NewField(QWidget* parent, const char* objectName, const std::u16string& text) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(objectName));
    // QLineEdit's default maximum length is 32767, and setText truncates to the maximum in force,
    // so the limit is raised before the text is set to let long values such as paths or user
    // agents through whole.
    edit->setMaxLength(INT_MAX);
    edit->setText(ToQString(text));
    return edit;
}

QLineEdit* NewSecretField(QWidget* parent, const char* objectName,
                          const std::u16string& text) {
    QLineEdit* edit = NewField(parent, objectName, text);
    // Only the display is masked; text() still returns the plain characters, which Leave reads
    // back.
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QLabel* Label(const char* text) { return new QLabel(QString::fromLatin1(text)); }

// A grid of "label: field unit" rows at the top of the page.
QGridLayout* TopGrid(QWidget* page) {
    auto* outer = new QVBoxLayout(page);
    auto* grid = new QGridLayout();
    // Column 1 holds the fields, so giving it the stretch lets them take the spare width beside
    // the labels.
    grid->setColumnStretch(1, 1);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    outer->addLayout(grid);
    // The stretch below the grid takes any spare height, so the rows stay packed at the top
    // instead of spreading down the page.
    outer->addStretch(1);
    return grid;
}

QLabel* ProblemStyled(QLabel* label) {
    // Wrapping makes a long message grow taller rather than widening the page.
    label->setWordWrap(true);
    StyleAsProblem(label);
    return label;
}

}  // namespace

// The span uses the column count at the moment of the call, so this must run after every row's
// widgets are in the grid. The label starts hidden and only appears once ReportProblem gives it
// text.
void COptionPage::AddProblemLabel(QGridLayout* grid, int row) {
    m_problem = ProblemStyled(new QLabel(this));
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->hide();
    grid->addWidget(m_problem, row, 0, 1, grid->columnCount());
}

QWidget* COptionPage::ReportProblem(QWidget* field, const std::u16string& text) {
    // A page without a problem label drops the text but still returns the field, so the sheet can
    // still keep the page and focus that field.
    if (m_problem != nullptr) {
        m_problem->setText(ToQString(text));
        // An empty text hides the label, which is how a successful Leave removes a message left
        // over from an earlier failed attempt.
        m_problem->setVisible(!text.empty());
    }
    return field;
}

CDownloadOptionPage::CDownloadOptionPage(const TOption& option, QWidget* parent)
    : COptionPage(parent), m_members(TDownloadPageMembers::From(option)) {
    // These three tables are indexed by field number and must each have FieldCount entries, in the
    // order that Texts and Read use.
    static const char* const kLabels[] = {"Max download speed:", "Buffer size:",
                                          "Fail retry times:", "Fail retry interval:"};
    static const char* const kUnits[] = {"KB/S", "KB", "", "Seconds"};
    static const char* const kNames[] = {"maxSpeed", "bufferSize", "retryTimes",
                                         "retryInterval"};
    const auto texts = m_members.Texts();
    QGridLayout* grid = TopGrid(this);
    // Field number doubles as grid row, so the problem label added afterwards on row FieldCount
    // sits just below the last field.
    for (int field = 0; field < TDownloadPageMembers::FieldCount; ++field) {
        m_fields[field] = NewField(this, kNames[field], texts[field]);
        m_fields[field]->setMaximumWidth(140);
        grid->addWidget(Label(kLabels[field]), field, 0);
        grid->addWidget(m_fields[field], field, 1);
        grid->addWidget(Label(kUnits[field]), field, 2);
    }
    grid->setColumnStretch(1, 0);  // short fields with their units beside them
    // The extra column 3 has no widgets; it soaks up the spare width so each field keeps its 140
    // px cap and its unit label stays beside it.
    grid->setColumnStretch(3, 1);
    AddProblemLabel(grid, TDownloadPageMembers::FieldCount);
}

QWidget* CDownloadOptionPage::Leave() {
    std::array<std::u16string, TDownloadPageMembers::FieldCount> texts;
    for (int field = 0; field < TDownloadPageMembers::FieldCount; ++field)
        texts[field] = FromQString(m_fields[field]->text());
    // Read returns the index of the first field it rejects, or FieldCount or more when all are
    // accepted; for example 1 blames the buffer size field.
    const int bad = m_members.Read(texts);
    if (bad < TDownloadPageMembers::FieldCount)
        return ReportProblem(m_fields[bad], UnsignedFieldProblemText());
    return ReportProblem(nullptr, {});
}

void CDownloadOptionPage::WriteBack(TOption& option) const { m_members.WriteBack(option); }

CNetworkOptionPage::CNetworkOptionPage(const TOption& option, QWidget* parent)
    : COptionPage(parent), m_members(TNetworkPageMembers::From(option)) {
    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("proxyType"));
    // Items are added in kProxyTypeNames order, so an item's index is the nProxyType value it
    // stands for, both here and in Leave.
    for (const char16_t* name : kProxyTypeNames)
        m_type->addItem(ToQString(name));
    m_type->setCurrentIndex(m_members.nProxyType);  // out of range: no selection
    m_server = NewField(this, "proxyServer", m_members.strProxyServer);
    m_port = NewField(this, "proxyPort", m_members.PortText());
    m_port->setMaximumWidth(100);
    m_user = NewField(this, "proxyUser", m_members.strProxyUser);
    m_password = NewSecretField(this, "proxyPassword", m_members.strProxyPassword);

    QGridLayout* grid = TopGrid(this);
    grid->addWidget(Label("Proxy Type:"), 0, 0);
    grid->addWidget(m_type, 0, 1, Qt::AlignLeft);
    grid->addWidget(Label("Proxy Server:"), 1, 0);
    grid->addWidget(m_server, 1, 1);
    grid->addWidget(Label("Proxy Port:"), 2, 0);
    grid->addWidget(m_port, 2, 1, Qt::AlignLeft);
    grid->addWidget(Label("User Name:"), 3, 0);
    grid->addWidget(m_user, 3, 1);
    grid->addWidget(Label("Password:"), 4, 0);
    grid->addWidget(m_password, 4, 1);
    AddProblemLabel(grid, 5);
}

QWidget* CNetworkOptionPage::Leave() {
    // With no item selected the combo box reports -1, which is passed to Read as it is.
    const TNetworkPageMembers::TProblem problem = m_members.Read(
        m_type->currentIndex(), FromQString(m_server->text()), FromQString(m_port->text()),
        FromQString(m_user->text()), FromQString(m_password->text()));
    // Only a Server or Port problem keeps the page, on that field; any other value gives null. The
    // label shows ProblemText(problem) in every case.
    QWidget* field = problem == TNetworkPageMembers::Server ? static_cast<QWidget*>(m_server)
                     : problem == TNetworkPageMembers::Port ? m_port
                                                            : nullptr;
    return ReportProblem(field, TNetworkPageMembers::ProblemText(problem));
}

void CNetworkOptionPage::WriteBack(TOption& option) const { m_members.WriteBack(option); }

// This page checks nothing and adds no problem label; the FTP login fields sit in their own box
// spanning both columns of row 1.
CHttpFtpOptionPage::CHttpFtpOptionPage(const TOption& option, QWidget* parent)
    : COptionPage(parent), m_members(THttpFtpPageMembers::From(option)) {
    m_userAgent = NewField(this, "userAgent", m_members.strUserAgent);
    m_ftpUser = NewField(this, "ftpUser", m_members.strFtpUser);
    m_ftpPassword = NewSecretField(this, "ftpPassword", m_members.strFtpPassword);

    QGridLayout* grid = TopGrid(this);
    grid->addWidget(Label("HTTP User Agent:"), 0, 0);
    grid->addWidget(m_userAgent, 0, 1);
    auto* ftp = new QGroupBox(QStringLiteral("FTP Login User Name and Password:"), this);
    auto* ftpGrid = new QGridLayout(ftp);
    ftpGrid->setColumnStretch(1, 1);
    ftpGrid->addWidget(Label("User Name:"), 0, 0);
    ftpGrid->addWidget(m_ftpUser, 0, 1);
    ftpGrid->addWidget(Label("Password:"), 1, 0);
    ftpGrid->addWidget(m_ftpPassword, 1, 1);
    grid->addWidget(ftp, 1, 0, 1, 2);
}

// Copies the texts into the members so WriteBack sees them later, and always lets the page be
// left.
QWidget* CHttpFtpOptionPage::Leave() {
    m_members.strUserAgent = FromQString(m_userAgent->text());
    m_members.strFtpUser = FromQString(m_ftpUser->text());
    m_members.strFtpPassword = FromQString(m_ftpPassword->text());
    return nullptr;
}

void CHttpFtpOptionPage::WriteBack(TOption& option) const { m_members.WriteBack(option); }

CGeneralOptionPage::CGeneralOptionPage(const TAppSettings& settings, QWidget* parent)
    : COptionPage(parent), m_settings(settings) {
    m_maxDownloads = new QSpinBox(this);
    m_maxDownloads->setObjectName(QStringLiteral("maxDownloads"));
    m_maxDownloads->setRange(TQueueSettings::kMinDownloads, TQueueSettings::kMaxDownloads);
    // The lowest value, 0, shows as its meaning.
    m_maxDownloads->setSpecialValueText(QStringLiteral("No limit"));
    // The value is set after the range because a spin box clamps to the range in force; the same
    // order holds for the connections box.
    m_maxDownloads->setValue(settings.queue.maxDownloads);
    m_maxDownloads->setToolTip(
        QStringLiteral("Further downloads wait as QUEUED and start as others end. "
                       "No limit (0) starts every download at once."));
    m_resumeAtStart =
        new QCheckBox(QStringLiteral("Resume unfinished downloads at start"), this);
    m_resumeAtStart->setObjectName(QStringLiteral("resumeAtStart"));
    m_resumeAtStart->setChecked(settings.queue.resumeAtStart);
    m_connections = new QSpinBox(this);
    m_connections->setObjectName(QStringLiteral("defaultConnections"));
    m_connections->setRange(static_cast<int>(kMinConnections),
                            static_cast<int>(kMaxConnections));
    m_connections->setValue(static_cast<int>(settings.connections));
    // PathField returns the line edit, but the grid row must hold its parent, the widget that also
    // carries the browse button.
    m_saveFolder = PathField("defaultSaveFolder", settings.saveFolder, true);
    m_saveFolder->setPlaceholderText(QStringLiteral("The Downloads folder"));
    m_notifications = new QCheckBox(
        QStringLiteral("Notify me when a download completes or fails"), this);
    m_notifications->setObjectName(QStringLiteral("notifications"));
    m_notifications->setChecked(settings.notifications);
    m_minimiseToTray = new QCheckBox(QStringLiteral("Minimise to tray on close"), this);
    m_minimiseToTray->setObjectName(QStringLiteral("minimiseToTray"));
    m_minimiseToTray->setToolTip(
        QStringLiteral("Closing the window hides it in the tray, where one exists."));
    m_minimiseToTray->setChecked(settings.minimiseToTray);
    m_verifyTls = new QCheckBox(QStringLiteral("Check server certificates (HTTPS)"), this);
    m_verifyTls->setObjectName(QStringLiteral("verifyTls"));
    m_verifyTls->setChecked(settings.verifyTls);
    m_tlsWarning = ProblemStyled(new QLabel(
        QStringLiteral("Without certificate checks anyone between you and a server can read "
                       "and change your HTTPS downloads."),
        this));
    m_tlsWarning->setObjectName(QStringLiteral("tlsWarning"));
    // The warning starts out matching the stored setting, then follows the check box through the
    // toggled connection below.
    m_tlsWarning->setVisible(!settings.verifyTls);
    connect(m_verifyTls, &QCheckBox::toggled, m_tlsWarning,
            [this](bool on) { m_tlsWarning->setVisible(!on); });
    m_caFile = PathField("caFile", settings.caFile, false);
    m_caFile->setPlaceholderText(QStringLiteral("None: the system's certificates only"));
    m_cookieFile = PathField("cookieFile", settings.cookieFile, false);
    m_cookieFile->setPlaceholderText(QStringLiteral("None"));

    QGridLayout* grid = TopGrid(this);
    int row = 0;
    // Both helpers take row by reference and advance it, so rows follow the call order and
    // AddProblemLabel gets the first free row.
    auto addRow = [&](const char* label, QWidget* field, Qt::Alignment align = {}) {
        grid->addWidget(Label(label), row, 0);
        grid->addWidget(field, row++, 1, align);
    };
    auto addWide = [&](QWidget* widget) { grid->addWidget(widget, row++, 0, 1, 2); };
    addRow("Maximum downloads at once:", m_maxDownloads, Qt::AlignLeft);
    addWide(m_resumeAtStart);
    addRow("Connections per new task:", m_connections, Qt::AlignLeft);
    addRow("Save new tasks to:", m_saveFolder->parentWidget());
    addWide(m_notifications);
    addWide(m_minimiseToTray);
    addWide(m_verifyTls);
    addWide(m_tlsWarning);
    addRow("Extra CA file (PEM):", m_caFile->parentWidget());
    addRow("Cookies file (cookies.txt):", m_cookieFile->parentWidget());
    AddProblemLabel(grid, row);
}

// A path field with a "..." button beside it, both in a row widget (the field's parent).
QLineEdit* CGeneralOptionPage::PathField(const char* objectName, const std::u16string& text,
                                         bool folder) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    // Zero margins keep the field lined up with the plain fields in the rows above and below.
    layout->setContentsMargins(0, 0, 0, 0);
    QLineEdit* edit = NewField(row, objectName, text);
    auto* browse = new QPushButton(QStringLiteral("..."), row);
    browse->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Browse"));
    // In a dialog an auto-default button becomes the default once it has focus, so Enter would
    // open the file dialog instead of pressing OK.
    browse->setAutoDefault(false);
    // Fixed width: the width of the "..." text plus 24 px of padding, so the button never steals
    // width from the field.
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    connect(browse, &QPushButton::clicked, this, [this, edit, folder] {
        const QString picked =
            folder ? QFileDialog::getExistingDirectory(this, QString(), edit->text(),
                                                       QFileDialog::ShowDirsOnly)
                   : QFileDialog::getOpenFileName(this, QString(), edit->text());
        if (!picked.isEmpty())
            edit->setText(picked);
    });
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    return edit;
}

QWidget* CGeneralOptionPage::Leave() {
    // The widget values are stored first, so m_settings holds them even when a check below keeps
    // the page. The checks run in page order and stop at the first problem, adding the field's
    // name in front of the message.
    m_settings = Settings();
    std::u16string problem = CheckSettingsFolder(m_settings.saveFolder);
    if (!problem.empty())
        return ReportProblem(m_saveFolder, u"Save new tasks to: " + problem);
    problem = CheckCaFile(m_settings.caFile);
    if (!problem.empty())
        return ReportProblem(m_caFile, u"Extra CA file: " + problem);
    problem = CheckSettingsFile(m_settings.cookieFile);
    if (!problem.empty())
        return ReportProblem(m_cookieFile, u"Cookies file: " + problem);
    return ReportProblem(nullptr, {});
}

TAppSettings CGeneralOptionPage::Settings() const {
    // Starting from the stored copy carries settings this page has no widget for through
    // unchanged; trimming turns a path of only spaces into an empty one.
    TAppSettings settings = m_settings;
    settings.queue.maxDownloads = m_maxDownloads->value();
    settings.queue.resumeAtStart = m_resumeAtStart->isChecked();
    settings.connections = static_cast<uint32_t>(m_connections->value());
    settings.saveFolder = FromQString(m_saveFolder->text().trimmed());
    settings.notifications = m_notifications->isChecked();
    settings.minimiseToTray = m_minimiseToTray->isChecked();
    settings.verifyTls = m_verifyTls->isChecked();
    settings.caFile = FromQString(m_caFile->text().trimmed());
    settings.cookieFile = FromQString(m_cookieFile->text().trimmed());
    return settings;
}

}  // namespace orv
