/*
 * Runs the modal options sheet: one tab per page, tracking which page is current and refusing to
 * leave a page whose Leave names a bad field, on a tab switch as well as on OK. done() runs
 * however the sheet closes; it writes every page into m_option and takes the General page's
 * settings. The shorter constructors chain down to the one that takes full app settings.
 */
#include "OptionsSheet.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "OptionPageWidgets.h"

namespace orv {

COptionsSheet::COptionsSheet(const TOption& option, QWidget* parent)
    : COptionsSheet(option, TQueueSettings{}, parent) {}

namespace {

TAppSettings WithQueue(const TQueueSettings& queue) {
    // Everything except the queue keeps TAppSettings' default values.
    TAppSettings settings;
    settings.queue = queue;
    return settings;
}

}  // namespace

COptionsSheet::COptionsSheet(const TOption& option, const TQueueSettings& queue,
                             QWidget* parent)
    : COptionsSheet(option, WithQueue(queue), parent) {}

COptionsSheet::COptionsSheet(const TOption& option, const TAppSettings& settings,
                             QWidget* parent)
    : QDialog(parent), m_option(option), m_settings(settings) {
    setWindowTitle(QStringLiteral("Option"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("pages"));
    // The pages are created without a parent; addTab reparents them to the tab widget. m_pages
    // must follow tab order, because OnTabChanged indexes it by tab index.
    m_pages = {new CDownloadOptionPage(m_option), new CNetworkOptionPage(m_option),
               new CHttpFtpOptionPage(m_option)};
    m_tabs->addTab(m_pages[0], QStringLiteral("Download"));
    m_tabs->addTab(m_pages[1], QStringLiteral("Network"));
    m_tabs->addTab(m_pages[2], QStringLiteral("HTTP/FTP"));
    m_generalPage = new CGeneralOptionPage(m_settings);
    m_pages.push_back(m_generalPage);
    m_tabs->addTab(m_generalPage, QStringLiteral("General"));
    m_tabs->setCurrentIndex(0);
    // Connected only after the tabs exist, so adding the first tab during construction does not
    // call Leave on a page.
    connect(m_tabs, &QTabWidget::currentChanged, this, &COptionsSheet::OnTabChanged);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &COptionsSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &COptionsSheet::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    resize(520, 420);
}

QWidget* COptionsSheet::LeaveCurrentPage() {
    QWidget* bad = m_pages[m_current]->Leave();
    if (bad != nullptr) {
        QApplication::beep();
        bad->setFocus();
    }
    return bad;
}

void COptionsSheet::OnTabChanged(int index) {
    // Resetting the index below emits currentChanged again; this flag stops that nested call from
    // running Leave a second time.
    if (m_reverting)
        return;
    // Example: the Network page has a bad port and Download is clicked; Leave returns the port
    // field, the tab goes back to Network, and m_current stays on Network.
    QWidget* bad = m_pages[m_current]->Leave();
    if (bad == nullptr) {
        m_current = index;
        return;
    }
    // The tab has already changed: go back to the page that may not be left.
    m_reverting = true;
    m_tabs->setCurrentIndex(m_current);
    m_reverting = false;
    QApplication::beep();
    bad->setFocus();
}

void COptionsSheet::accept() {
    // Only the current page needs checking here, since every other page was checked when it was
    // left.
    if (LeaveCurrentPage() != nullptr)
        return;
    QDialog::accept();
}

void COptionsSheet::done(int result) {
    // This runs on Cancel as well as OK, so the copy is always updated; callers use Confirmed to
    // decide whether to take it.
    for (COptionPage* page : m_pages)
        page->WriteBack(m_option);
    m_settings = m_generalPage->Settings();
    QDialog::done(result);
}

}  // namespace orv
