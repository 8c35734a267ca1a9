#pragma once
// COptionsSheet: the modal "Option" sheet with the pages "Download", "Network" and
// "HTTP/FTP", editing a copy of the options. A page with an invalid field cannot be left:
// switching tabs or confirming beeps, focuses the field and stays on the page. When the
// sheet closes (confirmed or not) the pages write their members into the copy; the caller
// takes the copy only when the sheet was confirmed. A fourth page, "General", edits the
// application's own settings (the queue among them), which are kept apart from the options.
#include <QDialog>
#include <vector>

#include "logic/AppSettings.h"
#include "logic/SettingsFile.h"
#include "model/Option.h"

class QTabWidget;

namespace orv {

class COptionPage;
class CGeneralOptionPage;

class COptionsSheet final : public QDialog {
    Q_OBJECT

public:
    explicit COptionsSheet(const TOption& option, QWidget* parent = nullptr);
    COptionsSheet(const TOption& option, const TQueueSettings& queue,
                  QWidget* parent = nullptr);
    COptionsSheet(const TOption& option, const TAppSettings& settings,
                  QWidget* parent = nullptr);

    // The sheet's copy; it holds the pages' values once the sheet has closed.
    const TOption& Option() const { return m_option; }
    bool Confirmed() const { return result() == QDialog::Accepted; }
    QTabWidget* Tabs() const { return m_tabs; }
    // The "General" page's values once the sheet has closed.
    const TQueueSettings& QueueSettings() const { return m_settings.queue; }
    const TAppSettings& AppSettings() const { return m_settings; }

    void accept() override;
    void done(int result) override;

private:
    void OnTabChanged(int index);
    // The field that keeps the current page open, already beeped at and focused; or null.
    QWidget* LeaveCurrentPage();

    TOption m_option;
    TAppSettings m_settings;
    CGeneralOptionPage* m_generalPage = nullptr;
    QTabWidget* m_tabs = nullptr;
    std::vector<COptionPage*> m_pages;
    int m_current = 0;
    bool m_reverting = false;
};

}  // namespace orv
