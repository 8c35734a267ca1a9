#include "OptionPageWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "QtText.h"

namespace orv {

namespace {

QLineEdit* NewField(QWidget* parent, const char* objectName, const std::u16string& text) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setMaxLength(INT_MAX);
    edit->setText(ToQString(text));
    return edit;
}

QLineEdit* NewSecretField(QWidget* parent, const char* objectName,
                          const std::u16string& text) {
    QLineEdit* edit = NewField(parent, objectName, text);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QLabel* Label(const char* text) { return new QLabel(QString::fromLatin1(text)); }

// A grid of "label: field unit" rows at the top of the page.
QGridLayout* TopGrid(QWidget* page) {
    auto* outer = new QVBoxLayout(page);
    auto* grid = new QGridLayout();
    grid->setColumnStretch(1, 1);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    outer->addLayout(grid);
    outer->addStretch(1);
    return grid;
}

}  // namespace

CDownloadOptionPage::CDownloadOptionPage(const TOption& option, QWidget* parent)
    : COptionPage(parent), m_members(TDownloadPageMembers::From(option)) {
    static const char* const kLabels[] = {"Max download speed:", "Buffer size:",
                                          "Fail retry times:", "Fail retry interval:"};
    static const char* const kUnits[] = {"KB/S", "KB", "", "Seconds"};
    static const char* const kNames[] = {"maxSpeed", "bufferSize", "retryTimes",
                                         "retryInterval"};
    const auto texts = m_members.Texts();
    QGridLayout* grid = TopGrid(this);
    for (int field = 0; field < TDownloadPageMembers::FieldCount; ++field) {
        m_fields[field] = NewField(this, kNames[field], texts[field]);
        m_fields[field]->setMaximumWidth(140);
        grid->addWidget(Label(kLabels[field]), field, 0);
        grid->addWidget(m_fields[field], field, 1);
        grid->addWidget(Label(kUnits[field]), field, 2);
    }
    grid->setColumnStretch(1, 0);  // short fields with their units beside them
    grid->setColumnStretch(3, 1);
}

QWidget* CDownloadOptionPage::Leave() {
    std::array<std::u16string, TDownloadPageMembers::FieldCount> texts;
    for (int field = 0; field < TDownloadPageMembers::FieldCount; ++field)
        texts[field] = FromQString(m_fields[field]->text());
    const int bad = m_members.Read(texts);
    return bad < TDownloadPageMembers::FieldCount ? m_fields[bad] : nullptr;
}

void CDownloadOptionPage::WriteBack(TOption& option) const { m_members.WriteBack(option); }

CNetworkOptionPage::CNetworkOptionPage(const TOption& option, QWidget* parent)
    : COptionPage(parent), m_members(TNetworkPageMembers::From(option)) {
    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("proxyType"));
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
}

QWidget* CNetworkOptionPage::Leave() {
    const bool ok = m_members.Read(m_type->currentIndex(), FromQString(m_server->text()),
                                   FromQString(m_port->text()), FromQString(m_user->text()),
                                   FromQString(m_password->text()));
    return ok ? nullptr : m_port;
}

void CNetworkOptionPage::WriteBack(TOption& option) const { m_members.WriteBack(option); }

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

QWidget* CHttpFtpOptionPage::Leave() {
    m_members.strUserAgent = FromQString(m_userAgent->text());
    m_members.strFtpUser = FromQString(m_ftpUser->text());
    m_members.strFtpPassword = FromQString(m_ftpPassword->text());
    return nullptr;
}

void CHttpFtpOptionPage::WriteBack(TOption& option) const { m_members.WriteBack(option); }

CQueueOptionPage::CQueueOptionPage(const TQueueSettings& settings, QWidget* parent)
    : COptionPage(parent) {
    m_maxDownloads = new QSpinBox(this);
    m_maxDownloads->setObjectName(QStringLiteral("maxDownloads"));
    m_maxDownloads->setRange(TQueueSettings::kMinDownloads, TQueueSettings::kMaxDownloads);
    m_maxDownloads->setValue(settings.maxDownloads);
    m_maxDownloads->setToolTip(
        QStringLiteral("Further downloads wait as QUEUED and start as others end."));
    m_resumeAtStart =
        new QCheckBox(QStringLiteral("Resume unfinished downloads at start"), this);
    m_resumeAtStart->setObjectName(QStringLiteral("resumeAtStart"));
    m_resumeAtStart->setChecked(settings.resumeAtStart);

    QGridLayout* grid = TopGrid(this);
    grid->addWidget(Label("Maximum downloads at once:"), 0, 0);
    grid->addWidget(m_maxDownloads, 0, 1, Qt::AlignLeft);
    grid->addWidget(m_resumeAtStart, 1, 0, 1, 2);
}

TQueueSettings CQueueOptionPage::Settings() const {
    TQueueSettings settings;
    settings.maxDownloads = m_maxDownloads->value();
    settings.resumeAtStart = m_resumeAtStart->isChecked();
    return settings;
}

}  // namespace orv
