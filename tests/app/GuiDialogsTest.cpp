// The create-task dialog and the options sheet, driven through their widgets (offscreen).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "gui/CreateTaskDlg.h"
#include "gui/OptionsSheet.h"

namespace orv {
namespace {

// Finds the named descendant of type T, a line edit unless another type is given. A missing widget
// is recorded as a failure naming it, but nullptr is still returned, so a caller that goes on to
// dereference it crashes the test right after the report.
template <typename T = QLineEdit>
T* Child(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Clicks synchronously, so the slot's effects on visibility, result or focus are already visible
// on the next line of the test.
void Click(QWidget& parent, const char* name) { Child<QPushButton>(parent, name)->click(); }

TEST(CreateTaskDlgTest, OpensWithTheDefaults) {
    CCreateTaskDlg dialog(NewCreateTaskForm(u"/home/u/Downloads"));
    EXPECT_EQ(dialog.windowTitle(), "Create Task");
    EXPECT_EQ(Child(dialog, "url")->text(), "");
    EXPECT_EQ(Child(dialog, "savePath")->text(), "/home/u/Downloads");
    EXPECT_EQ(Child(dialog, "connections")->text(), "5");
    EXPECT_FALSE(Child<QCheckBox>(dialog, "login")->isChecked());
    EXPECT_EQ(Child(dialog, "password")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(Child<QPushButton>(dialog, "downloadNow")->text(), "Download Now");
    EXPECT_TRUE(Child<QPushButton>(dialog, "downloadNow")->isDefault());
}

// Each text lies outside what the dialog accepts. 0 and 21 sit just beyond 1 and 20, which
// ValidConnectionsConfirm accepts, and the empty text holds no number at all. A fresh dialog per
// case keeps one case's focus or result from leaking into the next.
TEST(CreateTaskDlgTest, InvalidConnectionsKeepTheDialogOpen) {
    for (const char* text : {"0", "21", ""}) {
        CCreateTaskDlg dialog(NewCreateTaskForm(u"/d"));
        // The dialog must be shown for isVisible and focusWidget to say anything; a dialog never
        // shown would count as not visible whatever the button did.
        dialog.show();
        Child(dialog, "url")->setText("http://127.0.0.1/f");  // checked before the count
        QLineEdit* connections = Child(dialog, "connections");
        connections->setText(QString::fromLatin1(text));
        Click(dialog, "downloadNow");
        EXPECT_TRUE(dialog.isVisible()) << text;
        EXPECT_NE(dialog.result(), QDialog::Accepted) << text;
        // On a rejected count, focus is moved to the field that caused it.
        EXPECT_EQ(dialog.focusWidget(), connections) << text;
    }
}

TEST(CreateTaskDlgTest, ValidConnectionsConfirm) {
    // 1 and 20 are the two ends of the accepted range, and each must reach nConnections unchanged.
    for (uint32_t count : {1u, 20u}) {
        CCreateTaskDlg dialog(NewCreateTaskForm(u"/d"));
        dialog.show();
        Child(dialog, "url")->setText("http://127.0.0.1/f");
        Child(dialog, "connections")->setText(QString::number(count));
        Click(dialog, "downloadNow");
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Form().nConnections, count);
        EXPECT_EQ(dialog.Form().strUrl, u"http://127.0.0.1/f");
    }
}

TEST(CreateTaskDlgTest, PickingAFolderKeepsWhatWasTyped) {
    CCreateTaskDlg dialog(NewCreateTaskForm(u"/d"));
    // The picker is injected so no real folder dialog opens offscreen. Its returned path replaces
    // only savePath; the typed url must survive the click.
    dialog.SetFolderPicker([](QWidget*, const QString&) { return QString("/picked"); });
    dialog.show();
    Child(dialog, "url")->setText("http://h/x");
    Click(dialog, "browse");
    EXPECT_EQ(Child(dialog, "savePath")->text(), "/picked");
    EXPECT_EQ(Child(dialog, "url")->text(), "http://h/x");
    dialog.SetFolderPicker([](QWidget*, const QString&) { return QString(); });  // cancelled
    Click(dialog, "browse");
    // An empty path from the picker leaves the earlier pick in place.
    EXPECT_EQ(Child(dialog, "savePath")->text(), "/picked");
}

TEST(CreateTaskDlgTest, RequestShowsUrlAndReferAndKeepsTheHiddenFields) {
    // The cookie, request data and method have no widget checked here. They must travel from
    // CreateTaskFormFrom through confirmation into Form() untouched.
    TUrlTaskRequest request{u"http://h/f", u"http://h/page", u"c=1", u"d=2", 1};
    CCreateTaskDlg dialog(CreateTaskFormFrom(request, u"/d"));
    dialog.show();
    EXPECT_EQ(Child(dialog, "url")->text(), "http://h/f");
    EXPECT_EQ(Child(dialog, "refer")->text(), "http://h/page");
    // Connections is left at its default, which passes validation, so this click confirms.
    Click(dialog, "downloadNow");
    EXPECT_EQ(dialog.Form().strCookie, u"c=1");
    EXPECT_EQ(dialog.Form().strRequestData, u"d=2");
    EXPECT_EQ(dialog.Form().nHttpMethod, 1);
}

// One sheet built from a default TOption is shown before each test so that focus and visibility
// checks work. ClickOk calls accept() directly; the tests show that a bad field keeps the sheet
// open, so accept() runs the checks.
class OptionsSheetTest : public ::testing::Test {
protected:
    void SetUp() override { sheet.show(); }
    QTabWidget* Tabs() { return sheet.Tabs(); }
    void ClickOk() { sheet.accept(); }

    COptionsSheet sheet{TOption{}};
};

TEST_F(OptionsSheetTest, ShowsTheDefaults) {
    EXPECT_EQ(sheet.windowTitle(), "Option");
    // ASSERT stops the test here, so the tabText calls never see an index that does not exist.
    ASSERT_EQ(Tabs()->count(), 4);
    EXPECT_EQ(Tabs()->tabText(0), "Download");
    EXPECT_EQ(Tabs()->tabText(1), "Network");
    EXPECT_EQ(Tabs()->tabText(2), "HTTP/FTP");
    EXPECT_EQ(Tabs()->tabText(3), "General");  // ours, after the three
    EXPECT_EQ(Tabs()->currentIndex(), 0);
    EXPECT_EQ(Child(sheet, "maxSpeed")->text(), "0");
    // The field counts units of 1024 bytes: ConfirmedValuesAreConverted types 512 and gets
    // nBufferSize 512 × 1024 = 524288.
    EXPECT_EQ(Child(sheet, "bufferSize")->text(), "256");
    EXPECT_EQ(Child(sheet, "retryTimes")->text(), "10");
    EXPECT_EQ(Child(sheet, "retryInterval")->text(), "5");
    QComboBox* type = Child<QComboBox>(sheet, "proxyType");
    EXPECT_EQ(type->currentText(), "NOPROXY");
    EXPECT_EQ(type->count(), 4);
    EXPECT_EQ(Child(sheet, "proxyPort")->text(), "0");
    EXPECT_EQ(Child(sheet, "userAgent")->text(), "");
    EXPECT_EQ(Child(sheet, "ftpUser")->text(), "anonymous");
    EXPECT_EQ(Child(sheet, "ftpPassword")->text(), "anonpw1@");
    EXPECT_EQ(Child(sheet, "ftpPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Child(sheet, "proxyPassword")->echoMode(), QLineEdit::Password);
}

// Letters in a number field pin the Download page: the tab switch is refused, focus moves to the
// field and OK leaves the sheet open. Once the text is valid, the same switch goes through.
TEST_F(OptionsSheetTest, LettersKeepTheDownloadPageActive) {
    QLineEdit* speed = Child(sheet, "maxSpeed");
    speed->setText("fast");
    Tabs()->setCurrentIndex(1);
    EXPECT_EQ(Tabs()->currentIndex(), 0);
    EXPECT_EQ(sheet.focusWidget(), speed);
    ClickOk();
    EXPECT_TRUE(sheet.isVisible());
    speed->setText("100");
    Tabs()->setCurrentIndex(1);
    EXPECT_EQ(Tabs()->currentIndex(), 1);
}

TEST_F(OptionsSheetTest, ConfirmedValuesAreConverted) {
    Child(sheet, "bufferSize")->setText("512");
    Tabs()->setCurrentIndex(1);
    Child<QComboBox>(sheet, "proxyType")->setCurrentIndex(3);
    Child(sheet, "proxyServer")->setText("proxy.local");
    Child(sheet, "proxyPort")->setText("65535");
    ClickOk();
    EXPECT_TRUE(sheet.Confirmed());
    EXPECT_EQ(sheet.Option().nBufferSize, 524288);
    EXPECT_EQ(sheet.Option().nProxyType, 3);
    EXPECT_EQ(sheet.Option().strProxyServer, u"proxy.local");
    EXPECT_EQ(sheet.Option().nProxyPort, 65535);
    // A page that was never opened keeps the TOption default in Option().
    EXPECT_EQ(sheet.Option().strFtpUser, u"anonymous");  // a page never opened
}

// "80a" is not a number, so the Network page stays current, just as letters pin the Download page.
TEST_F(OptionsSheetTest, BadPortKeepsTheNetworkPageActive) {
    Tabs()->setCurrentIndex(1);
    QLineEdit* port = Child(sheet, "proxyPort");
    port->setText("80a");
    ClickOk();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.focusWidget(), port);
    Tabs()->setCurrentIndex(2);
    EXPECT_EQ(Tabs()->currentIndex(), 1);
}

// HTTP with no server and port 99999 was taken as port 34463 and failed every download later
// with "host not found"; the page now stays on the field with its message.
TEST_F(OptionsSheetTest, ProxyWithoutServerOrWithAnImpossiblePortStays) {
    // The server is checked before the port, so the first OK points at the empty server. Once a
    // server is filled in, 99999 is refused as above 65535; the 34463 in the note above is 99999 −
    // 65536, the value wrapped to 16 bits.
    Tabs()->setCurrentIndex(1);
    Child<QComboBox>(sheet, "proxyType")->setCurrentIndex(3);
    QLineEdit* server = Child(sheet, "proxyServer");
    QLineEdit* port = Child(sheet, "proxyPort");
    port->setText("99999");
    ClickOk();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(sheet.Confirmed());
    EXPECT_EQ(sheet.focusWidget(), server);
    QLabel* shown = nullptr;
    // Several labels may be named "problem"; only a visible one counts, and the last visible one
    // found wins.
    for (QLabel* label : sheet.findChildren<QLabel*>("problem"))
        if (label->isVisible())
            shown = label;
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->text().startsWith("Proxy Server:")) << shown->text().toStdString();
    server->setText("proxy.local");
    ClickOk();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.focusWidget(), port);
    // The same label object is reused, with its text replaced for the next failing field.
    EXPECT_TRUE(shown->text().startsWith("Proxy Port:")) << shown->text().toStdString();
    port->setText("3128");
    ClickOk();
    EXPECT_TRUE(sheet.Confirmed());
    EXPECT_EQ(sheet.Option().nProxyPort, 3128);
}

TEST_F(OptionsSheetTest, CancelIsNotConfirmed) {
    Child(sheet, "bufferSize")->setText("512");
    // Leaving the page after an edit does not count as confirming; reject() must still leave
    // Confirmed() false.
    Tabs()->setCurrentIndex(1);  // the page is left with a new value
    sheet.reject();
    EXPECT_FALSE(sheet.Confirmed());
}

}  // namespace
}  // namespace orv
