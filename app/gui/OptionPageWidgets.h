#pragma once
// The three pages of the options sheet. Each keeps its members (logic/OptionPages.h), shows
// them when built, reads them back when the page is left, and writes them into the sheet's
// copy of the options when the sheet closes.
#include <QWidget>
#include <array>

#include "logic/OptionPages.h"
#include "logic/SettingsFile.h"

class QCheckBox;
class QComboBox;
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

// "Queue": how many downloads run at once and whether unfinished ones resume at start. These
// live in the application's settings file, not in the options.
class CQueueOptionPage final : public COptionPage {
    Q_OBJECT

public:
    explicit CQueueOptionPage(const TQueueSettings& settings, QWidget* parent = nullptr);
    QWidget* Leave() override { return nullptr; }  // the fields hold only valid values
    void WriteBack(TOption&) const override {}
    TQueueSettings Settings() const;

private:
    QSpinBox* m_maxDownloads = nullptr;
    QCheckBox* m_resumeAtStart = nullptr;
};

}  // namespace orv
