#pragma once
// The three pages of the options sheet. Each keeps its members (logic/OptionPages.h), shows
// them when built, reads them back when the page is left, and writes them into the sheet's
// copy of the options when the sheet closes.
#include <QWidget>
#include <array>

#include "logic/OptionPages.h"
#include "logic/AppSettings.h"
#include "logic/SettingsFile.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace orv {

class COptionPage : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Reads the fields into the members. Returns the field that holds an invalid value (the
    // page must stay), or null when the page may be left.
    virtual QWidget* Leave() = 0;
    virtual void WriteBack(TOption& option) const = 0;

protected:
    // A hidden line (object name "problem") spanning the grid's row, for ReportProblem.
    void AddProblemLabel(QGridLayout* grid, int row);
    // Shows the text under the fields (an empty text hides it); returns `field`.
    QWidget* ReportProblem(QWidget* field, const std::u16string& text);

private:
    QLabel* m_problem = nullptr;
};

class CDownloadOptionPage final : public COptionPage {
    Q_OBJECT

public:
    explicit CDownloadOptionPage(const TOption& option, QWidget* parent = nullptr);
    QWidget* Leave() override;
    void WriteBack(TOption& option) const override;

private:
    TDownloadPageMembers m_members;
    std::array<QLineEdit*, TDownloadPageMembers::FieldCount> m_fields{};
};

class CNetworkOptionPage final : public COptionPage {
    Q_OBJECT

public:
    explicit CNetworkOptionPage(const TOption& option, QWidget* parent = nullptr);
    QWidget* Leave() override;
    void WriteBack(TOption& option) const override;

private:
    TNetworkPageMembers m_members;
    QComboBox* m_type = nullptr;
    QLineEdit* m_server = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
};

class CHttpFtpOptionPage final : public COptionPage {
    Q_OBJECT

public:
    explicit CHttpFtpOptionPage(const TOption& option, QWidget* parent = nullptr);
    QWidget* Leave() override;
    void WriteBack(TOption& option) const override;

private:
    THttpFtpPageMembers m_members;
    QLineEdit* m_userAgent = nullptr;
    QLineEdit* m_ftpUser = nullptr;
    QLineEdit* m_ftpPassword = nullptr;
};

// "General": the application's own settings (logic/AppSettings.h), kept in its settings
// file, not in the options: the queue, the defaults of a new task, notifications and the
// tray, and the engine's TLS and cookie settings. Turning certificate checks off shows a
// warning on the page.
class CGeneralOptionPage final : public COptionPage {
    Q_OBJECT

public:
    explicit CGeneralOptionPage(const TAppSettings& settings, QWidget* parent = nullptr);
    // A missing CA or cookie file, or a save folder that is not a full path, keeps the page.
    QWidget* Leave() override;
    void WriteBack(TOption&) const override {}
    TAppSettings Settings() const;

private:
    QLineEdit* PathField(const char* objectName, const std::u16string& text, bool folder);

    TAppSettings m_settings;
    QSpinBox* m_maxDownloads = nullptr;
    QCheckBox* m_resumeAtStart = nullptr;
    QSpinBox* m_connections = nullptr;
    QLineEdit* m_saveFolder = nullptr;
    QCheckBox* m_notifications = nullptr;
    QCheckBox* m_minimiseToTray = nullptr;
    QCheckBox* m_verifyTls = nullptr;
    QLabel* m_tlsWarning = nullptr;
    QLineEdit* m_caFile = nullptr;
    QLineEdit* m_cookieFile = nullptr;
};

}  // namespace orv
