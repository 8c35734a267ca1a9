// Adding URLs (the URL check of the "Create Task" dialog, the clipboard, dropped links), the
// "General" options page, the tray's menu and tooltip, notifications and the question before
// closing, over a recording engine (offscreen); the notification call on a private bus.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>

#include "FakeEngine.h"
#include "TestFiles.h"
#include "gui/CreateTaskDlg.h"
#include "gui/DesktopNotifier.h"
#include "gui/MainFrame.h"
#include "gui/OptionsSheet.h"
#include "gui/TasksView.h"
#include "logic/UrlCheck.h"
#include "model/ArchiveFile.h"
#include "support/SessionBus.h"
#include "orvanth.h"

// The window system's close button sends a spontaneous close event; QEvent lets this one
// class (QtTest's name for it) mark an event so.
class QSpontaneKeyEvent {
public:
    // Marks an event as coming from the window system. It is used on a close event so the main
    // window handles it as the user's close button.
    static void SetSpontaneous(QEvent* event) { event->setSpontaneous(); }
};

namespace orv {
namespace {

namespace fs = std::filesystem;

// Finds a child by object name, as a QLineEdit unless another type is given. A missing child is
// reported with its name as a non-fatal failure, and null is returned.
template <typename T = QLineEdit>
T* Child(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

TEST(CreateTaskUrlTest, ABadUrlSaysWhatIsWrongAndKeepsTheDialogOpen) {
    // The bad URLs are: empty, a mail scheme, a URL with no host, and a tab in the path.
    for (const char* url : {"", "mailto:a@example.com", "http://", "http://h/a\tb"}) {
        SCOPED_TRACE(url);
        CCreateTaskDlg dialog(NewCreateTaskForm(u"/d"));
        dialog.show();
        QLineEdit* field = Child(dialog, "url");
        QLabel* problem = Child<QLabel>(dialog, "urlProblem");
        EXPECT_FALSE(problem->isVisible());
        field->setText(QString::fromLatin1(url));
        Child<QPushButton>(dialog, "downloadNow")->click();
        // A refused URL leaves the dialog open, puts the focus back on the field and shows the
        // text UrlProblemText gives for CheckUrl's verdict. The label and the checker therefore
        // always use the same wording.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.focusWidget(), field);
        EXPECT_TRUE(problem->isVisible());
        EXPECT_EQ(problem->text().toStdU16String(),
                  UrlProblemText(CheckUrl(field->text().toStdU16String())));
        // The message follows the typing and goes with the mistake.
        field->setText(QStringLiteral("ftp://127.0.0.1/f"));
        // setText does not emit textEdited, which only a user's edit does, so the signal is raised
        // by hand to reach the handler that hides the message.
        emit field->textEdited(field->text());
        EXPECT_FALSE(problem->isVisible());
        Child<QPushButton>(dialog, "downloadNow")->click();
        // A well-formed ftp URL is accepted, so the click now closes the dialog as Accepted.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

// A pasted trailing space or a blank in the path is no reason to refuse: the task gets the
// URL as a browser would send it.
TEST(CreateTaskUrlTest, BlanksAreTrimmedAndEncodedNotRefused) {
    // Leading and trailing blanks are dropped. A blank inside the path becomes %20.
    const std::pair<const char*, const char16_t*> cases[] = {
        {"http://127.0.0.1/f.bin ", u"http://127.0.0.1/f.bin"},
        {"  http://127.0.0.1/a b.bin", u"http://127.0.0.1/a%20b.bin"},
    };
    for (const auto& [typed, url] : cases) {
        SCOPED_TRACE(typed);
        CCreateTaskDlg dialog(NewCreateTaskForm(u"/d"));
        dialog.show();
        Child(dialog, "url")->setText(QString::fromLatin1(typed));
        Child<QPushButton>(dialog, "downloadNow")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(Child<QLabel>(dialog, "urlProblem")->isVisible());
        // The dialog's form and CreateParameterFrom both give the cleaned URL, so a task made
        // either way gets the same address.
        EXPECT_EQ(dialog.Form().strUrl, url);
        EXPECT_EQ(CreateParameterFrom(dialog.Form()).strUrl, url);
    }
    // A form filled elsewhere (a request over D-Bus) is made a task of the same way.
    TCreateTaskForm form = NewCreateTaskForm(u"/d");
    form.strUrl = u"http://127.0.0.1/a b.bin\n";
    // A trailing newline is trimmed like a blank, and the inner space is still encoded.
    EXPECT_EQ(CreateParameterFrom(form).strUrl, u"http://127.0.0.1/a%20b.bin");
}

TEST(CreateTaskUrlTest, ShowsTheRangeOfConnections) {
    CCreateTaskDlg dialog(NewCreateTaskForm(u"/d"));
    EXPECT_EQ(Child<QLabel>(dialog, "connectionsRange")->text(), "(1-20)");
}

// An invalid number on the first page blocks leaving that page: the tab index stays 0 and that
// page's "problem" label explains. A valid value lets the switch happen and hides the label.
// accept() validates as well and shows the message on the page of the bad field, prefixed with the
// field's label.
TEST(OptionPageProblemTest, ABadNumberIsExplainedBesideTheField) {
    COptionsSheet sheet{TOption{}};
    sheet.show();
    QLabel* problem = Child<QLabel>(*sheet.Tabs()->widget(0), "problem");
    EXPECT_FALSE(problem->isVisible());
    Child(sheet, "retryTimes")->setText("ten");
    sheet.Tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 0);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_TRUE(problem->text().contains("whole number"));
    Child(sheet, "retryTimes")->setText("10");
    sheet.Tabs()->setCurrentIndex(1);
    EXPECT_FALSE(problem->isVisible());
    Child(sheet, "proxyPort")->setText("80a");
    sheet.accept();
    QLabel* portProblem = Child<QLabel>(*sheet.Tabs()->widget(1), "problem");
    EXPECT_TRUE(portProblem->isVisible());
    EXPECT_TRUE(portProblem->text().startsWith("Proxy Port:"));
}

// Each test gets a temporary data folder, a recording engine whose file name is "file.bin", and a
// main frame whose notifications go into `notified` instead of the desktop.
class AddUrlsTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        CAppSession::PrepareFolders(folder.Path());
        engine.fileName = u"file.bin";
        Open();
    }
    void Open() {
        frame = std::make_unique<CMainFrame>(engine, folder.Path());
        // The sink is set in Open, so it is installed again after every Restart.
        frame->SetNotificationSink([this](const TNotification& n) { notified.push_back(n); });
    }
    void Restart() {
        frame.reset();
        Open();
    }
    // Skips the dialog and hands the form straight to the frame.
    void AddTask(const std::u16string& url) {
        TCreateTaskForm form = NewCreateTaskForm(folder.Path().u16string());
        form.strUrl = url;
        frame->CreateTaskFromDialog(form);
    }
    // Runs the command and answers every "Create Task" dialog that opens by cancelling it,
    // recording its form, until `count` were seen or the bound passes (generous, or short
    // where no dialog is expected).
    std::vector<TCreateTaskForm> CancelDialogs(size_t count,
                                               const std::function<void()>& command = {},
                                               int boundMs = 5000) {
        // The lambda captures `seen` by reference and is tied to a local timer, so it stops firing
        // when the function returns.
        std::vector<TCreateTaskForm> seen;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&seen] {
            auto* dialog = qobject_cast<CCreateTaskDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            seen.push_back(dialog->Form());
            dialog->reject();
        });
        // Started before the command, because the command may open a modal dialog and not return
        // until it closes. The 5 ms timer fires inside that dialog's own event loop and rejects
        // it, which lets the command return.
        answer.start(5);
        if (command)
            command();
        QElapsedTimer bound;
        bound.start();
        // Waits in 20 ms slices until `count` dialogs were seen or `boundMs` has passed, so a
        // missing dialog ends the wait instead of hanging the test.
        while (seen.size() < count && bound.elapsed() < boundMs)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        // One more pass runs the events left by the last rejected dialog.
        QApplication::processEvents();
        return seen;
    }
    // The zero timer fires inside the nested loop of the modal that the next call opens. If no
    // modal is active at that moment, nothing runs and `modals` is not raised, which is how tests
    // tell whether a question was asked.
    void WhenModal(std::function<void(QWidget*)> answer) {
        QTimer::singleShot(0, [this, answer] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++modals;
                answer(modal);
            }
        });
    }
    // Matches a whole logged line exactly, arguments included.
    bool Called(const std::string& call) const {
        return std::find(engine.calls.begin(), engine.calls.end(), call) != engine.calls.end();
    }

    test::CTempFolder folder;
    test::CFakeEngine engine;
    std::unique_ptr<CMainFrame> frame;
    std::vector<TNotification> notified;
    int modals = 0;
};

TEST_F(AddUrlsTrayTest, NewTaskIsFilledFromTheClipboard) {
    struct TCase {
        const char* clipboard;
        const char16_t* url;
    };
    // Clipboard text is trimmed and used only if it is a single acceptable URL. Plain text, two
    // URLs or a file URL leave the field empty, but the dialog still opens.
    const TCase cases[] = {{"  https://127.0.0.1/x.iso\n", u"https://127.0.0.1/x.iso"},
                           {"not a url", u""},
                           {"http://a/1 http://b/2", u""},
                           {"file:///etc/hosts", u""}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.clipboard);
        QGuiApplication::clipboard()->setText(QString::fromLatin1(c.clipboard));
        const std::vector<TCreateTaskForm> seen =
            CancelDialogs(1, [this] { frame->Action(ID_TASK_CREATE)->trigger(); });
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].strUrl, c.url);
    }
    QGuiApplication::clipboard()->clear();
}

TEST_F(AddUrlsTrayTest, DroppingTwoUrlsOpensTwoDialogs) {
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("http://127.0.0.1/a.bin")),
                  QUrl(QStringLiteral("ftp://127.0.0.1/b.bin")),
                  QUrl(QStringLiteral("file:///tmp/not-a-download"))});
    const QPoint at(frame->width() / 2, frame->height() / 2);
    // The drag must be accepted on entry for a drop to be offered. The drop is then sent straight
    // to the frame.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Each web link opens its own dialog, in the order given. The file URL opens none.
    const std::vector<TCreateTaskForm> seen =
        CancelDialogs(2, [&] { QApplication::sendEvent(frame.get(), &drop); });
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].strUrl, u"http://127.0.0.1/a.bin");
    EXPECT_EQ(seen[1].strUrl, u"ftp://127.0.0.1/b.bin");
    // A short 200 ms wait that sees no dialog confirms that no third one follows.
    EXPECT_EQ(CancelDialogs(1, {}, 200).size(), 0u);  // no third one

    QMimeData text;
    // Dropped plain text is searched for URLs, and AddDroppedUrls returns how many it found.
    text.setText(QStringLiteral("see http://127.0.0.1/c.bin"));
    int found = 0;
    EXPECT_EQ(CancelDialogs(1, [&] { found = frame->AddDroppedUrls(text); }).size(), 1u);
    EXPECT_EQ(found, 1);
}

TEST_F(AddUrlsTrayTest, GeneralPageRoundTripReachesTheEngineAndNotTheOptionsFile) {
    const fs::path ca = folder.Path() / "extra-ca.pem";
    const fs::path cookies = folder.Path() / "cookies.txt";
    // The file starts with a certificate header line, which is enough for the sheet's check. A
    // file without one is refused, as the next test shows.
    std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n";
    std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
    {
        COptionsSheet sheet(frame->Session().Options(), frame->Session().AppSettings());
        sheet.show();
        // Index 3 is the General page.
        sheet.Tabs()->setCurrentIndex(3);
        EXPECT_EQ(sheet.Tabs()->tabText(3), "General");
        QLabel* warning = Child<QLabel>(sheet, "tlsWarning");
        EXPECT_FALSE(warning->isVisible());
        Child<QCheckBox>(sheet, "verifyTls")->setChecked(false);
        // The warning only shows while certificate checking is off.
        EXPECT_TRUE(warning->isVisible());  // certificate checks off: a visible note
        Child(sheet, "caFile")->setText(QString::fromStdString(ca.string()));
        Child(sheet, "cookieFile")->setText(QString::fromStdString(cookies.string()));
        Child<QSpinBox>(sheet, "defaultConnections")->setValue(9);
        Child(sheet, "defaultSaveFolder")->setText("/srv/incoming");
        Child<QSpinBox>(sheet, "maxDownloads")->setValue(4);
        Child<QCheckBox>(sheet, "notifications")->setChecked(false);
        Child<QCheckBox>(sheet, "minimiseToTray")->setChecked(true);
        Child<QCheckBox>(sheet, "resumeAtStart")->setChecked(false);
        sheet.accept();
        ASSERT_TRUE(sheet.Confirmed());
        // Cleared so only the engine calls made by ApplyAppSettings are checked.
        engine.calls.clear();
        frame->ApplyAppSettings(sheet.AppSettings());
    }
    EXPECT_TRUE(Called("SetTlsOptions(0," + ca.string() + ")"));
    EXPECT_TRUE(Called("SetCookieFile(" + cookies.string() + ")"));
    // These settings are not written into the options config file.
    EXPECT_FALSE(fs::exists(folder.Path() / "Config" / "OrvanthConfig.cfg"));

    engine.calls.clear();
    // Restart reads the settings back from the data folder and applies them to the engine again at
    // start.
    Restart();
    EXPECT_TRUE(Called("SetTlsOptions(0," + ca.string() + ")"));  // applied at start too
    EXPECT_TRUE(Called("SetCookieFile(" + cookies.string() + ")"));
    const TAppSettings& kept = frame->Session().AppSettings();
    EXPECT_FALSE(kept.verifyTls);
    EXPECT_EQ(kept.connections, 9u);
    EXPECT_EQ(kept.saveFolder, u"/srv/incoming");
    // The queue holds the maximum of 4 downloads and the unchecked start option from the page.
    EXPECT_EQ(kept.queue, (TQueueSettings{4, false}));
    EXPECT_FALSE(kept.notifications);
    EXPECT_TRUE(kept.minimiseToTray);
    COptionsSheet again(frame->Session().Options(), kept);
    EXPECT_EQ(Child<QSpinBox>(again, "defaultConnections")->value(), 9);
    EXPECT_FALSE(Child<QCheckBox>(again, "verifyTls")->isChecked());
    // isHidden instead of isVisible, because `again` is never shown and isVisible would be false
    // either way.
    EXPECT_FALSE(Child<QLabel>(again, "tlsWarning")->isHidden());
    // A new task gets the default folder and connection count.
    QGuiApplication::clipboard()->clear();
    const std::vector<TCreateTaskForm> seen =
        CancelDialogs(1, [this] { frame->Action(ID_TASK_CREATE)->trigger(); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].strSavePath, u"/srv/incoming");
    EXPECT_EQ(seen[0].nConnections, 9u);
}

TEST_F(AddUrlsTrayTest, AMissingCaFileKeepsTheGeneralPage) {
    COptionsSheet sheet(frame->Session().Options(), frame->Session().AppSettings());
    sheet.show();
    sheet.Tabs()->setCurrentIndex(3);
    Child(sheet, "caFile")->setText(QString::fromStdString((folder.Path() / "no.pem").string()));
    sheet.accept();
    // A CA path that does not exist refuses the accept: the sheet stays open, the focus goes to
    // the field and page 3 shows the reason.
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.focusWidget(), Child(sheet, "caFile"));
    QLabel* problem = Child<QLabel>(*sheet.Tabs()->widget(3), "problem");
    EXPECT_TRUE(problem->isVisible());
    EXPECT_TRUE(problem->text().contains("does not exist"));
    // A file that is there but holds no certificate is refused too, with its own message.
    const fs::path notCa = folder.Path() / "passwd";
    // An existing file that holds no certificate.
    std::ofstream(notCa) << "root:x:0:0:root:/root:/bin/bash\n";
    Child(sheet, "caFile")->setText(QString::fromStdString(notCa.string()));
    sheet.accept();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(problem->text().contains("no certificate"));
}

TEST_F(AddUrlsTrayTest, NotifiesACompletedOrFailedDownloadOnce) {
    // While the task runs there is nothing to tell.
    engine.state = DL_STATE_RUNNING;
    AddTask(u"http://127.0.0.1/a");
    frame->NotifyEndedDownloads();
    EXPECT_TRUE(notified.empty());
    engine.state = DL_STATE_COMPLETED;
    frame->NotifyEndedDownloads();
    frame->NotifyEndedDownloads();
    // Completion is reported once. The second call adds nothing because the frame remembers the
    // task was told. The body is the engine's file name.
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_FALSE(notified[0].failed);
    EXPECT_EQ(notified[0].body, u"file.bin");

    // Loaded as completed: nothing to tell.
    Restart();
    // After the restart the task is loaded already completed, so there is no change of state to
    // report.
    frame->NotifyEndedDownloads();
    EXPECT_EQ(notified.size(), 1u);

    // Switched off in the options.
    TAppSettings settings = frame->Session().AppSettings();
    settings.notifications = false;
    // With notifications off, neither a running task nor a failure adds anything.
    frame->ApplyAppSettings(settings);
    engine.state = DL_STATE_RUNNING;
    frame->NotifyEndedDownloads();
    engine.state = DL_STATE_FAILED;
    frame->NotifyEndedDownloads();
    EXPECT_EQ(notified.size(), 1u);
}

TEST_F(AddUrlsTrayTest, TrayMenuAndToolTip) {
    QStringList items;
    // Separators are skipped. The texts keep their "&" mnemonics.
    for (QAction* action : frame->TrayMenu()->actions()) {
        if (!action->isSeparator())
            items << action->text();
    }
    EXPECT_EQ(items, (QStringList{"&Show", "S&tart All", "St&op All", "E&xit"}));
    EXPECT_TRUE(frame->TrayToolTip().endsWith("no downloads running"));

    // Both tasks are added stopped, so "Start All" has two tasks to start.
    engine.state = DL_STATE_STOPPED;
    AddTask(u"http://127.0.0.1/a");
    AddTask(u"http://127.0.0.1/b");
    frame->StopAllTasks();
    engine.calls.clear();
    Child<QAction>(*frame->TrayMenu(), "trayStartAll")->trigger();
    // Runs any queued handling of the action before the log is counted.
    QApplication::processEvents();
    EXPECT_EQ(std::count_if(engine.calls.begin(), engine.calls.end(),
                            [](const std::string& c) { return c.rfind("StartTask(", 0) == 0; }),
              2);
    engine.state = DL_STATE_RUNNING;
    engine.speed = 1024;
    // Each of the two tasks reports 1024 bytes per second, because the fake's getters ignore the
    // handle. The total of 2048 is shown as "2.0 KiB/s".
    EXPECT_TRUE(frame->TrayToolTip().endsWith("2 downloads running, 2.0 KiB/s"));
    engine.calls.clear();
    Child<QAction>(*frame->TrayMenu(), "trayStopAll")->trigger();
    QApplication::processEvents();
    EXPECT_EQ(std::count_if(engine.calls.begin(), engine.calls.end(),
                            [](const std::string& c) { return c.rfind("StopTask(", 0) == 0; }),
              2);
}

TEST_F(AddUrlsTrayTest, ExitWithARunningDownloadAsksFirst) {
    engine.state = DL_STATE_RUNNING;
    AddTask(u"http://127.0.0.1/a");
    QString question;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        question = box->text();
        box->button(QMessageBox::No)->click();
    });
    // Blocks in the message box until the WhenModal timer clicks an answer.
    frame->RequestExit();
    EXPECT_EQ(modals, 1);
    EXPECT_TRUE(question.contains("running"));
    EXPECT_TRUE(frame->Session().IsOpen());  // "No": nothing stopped

    WhenModal([](QWidget* modal) {
        static_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
    });
    frame->RequestExit();
    EXPECT_EQ(modals, 2);
    // "Yes" closes the session and waits for the engine's tasks before returning.
    EXPECT_FALSE(frame->Session().IsOpen());
    EXPECT_TRUE(Called("WaitAllTasks()"));
}

TEST_F(AddUrlsTrayTest, TheCloseButtonAsksButAProgramCloseDoesNot) {
    engine.state = DL_STATE_RUNNING;
    AddTask(u"http://127.0.0.1/a");
    // "No" must reject the close event and keep the session open. "Yes" must accept it and close
    // the session.
    for (bool yes : {false, true}) {
        WhenModal([yes](QWidget* modal) {
            static_cast<QMessageBox*>(modal)
                ->button(yes ? QMessageBox::Yes : QMessageBox::No)
                ->click();
        });
        QCloseEvent close;
        QSpontaneKeyEvent::SetSpontaneous(&close);
        // Straight to the window: sending would clear the mark.
        static_cast<QObject*>(frame.get())->event(&close);
        EXPECT_EQ(close.isAccepted(), yes);
        EXPECT_EQ(frame->Session().IsOpen(), !yes);
    }
    EXPECT_EQ(modals, 2);

    Restart();  // a close by the program (a signal, the session's end) does not wait
    engine.state = DL_STATE_RUNNING;
    AddTask(u"http://127.0.0.1/b");
    // A close from the program is not spontaneous, so no question is asked and the close succeeds
    // at once.
    EXPECT_TRUE(frame->close());
    EXPECT_EQ(modals, 2);
    EXPECT_FALSE(frame->Session().IsOpen());
}

TEST_F(AddUrlsTrayTest, ExitWithoutDownloadsDoesNotAsk) {
    engine.state = DL_STATE_COMPLETED;
    AddTask(u"http://127.0.0.1/a");
    // The completed task is reported first, so no running download is left to ask about.
    frame->NotifyEndedDownloads();
    frame->RequestExit();
    EXPECT_EQ(modals, 0);
    EXPECT_FALSE(frame->Session().IsOpen());
}

// A notification service on a private bus that records the Notify calls it gets.
class CNotificationServer final : public QDBusVirtualObject {
public:
    std::vector<QList<QVariant>> calls;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Notify"))
            return false;
        calls.push_back(message.arguments());
        // The reply carries the call count as the notification id, so the sender gets an answer to
        // its call.
        connection.send(message.createReply(QVariant::fromValue(uint(calls.size()))));
        return true;
    }
    // Introspection is not needed for the call to be routed, so it answers empty.
    QString introspect(const QString&) const override { return {}; }
};

TEST(DesktopNotifierTest, NotifyReachesTheFreedesktopService) {
    // Unset so nothing reaches the user's own session bus. All traffic uses the private bus
    // started next.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    test::CSessionBus bus;
    ASSERT_TRUE(bus.IsRunning()) << "dbus-daemon did not start";
    const QString address = QString::fromStdString(bus.Address());
    // Two named connections to the same bus: one owns the notification service and the other is
    // handed to the notifier.
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("notifyService"));
    QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("notifyClient"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(client.isConnected());
    CNotificationServer server;
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"),
                                              &server));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    CDesktopNotifier notifier;
    notifier.SetBus(client);
    // The body holds "<" and ">" to show how markup characters arrive at the service.
    notifier.Notify({true, u"Download failed", u"a<b>.bin\nconnection refused"}, nullptr);
    QElapsedTimer bound;
    bound.start();
    // Waits up to 5 seconds for the call to reach the service through the bus.
    while (server.calls.empty() && bound.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(server.calls.size(), 1u);
    const QList<QVariant>& arguments = server.calls[0];
    // Notify takes eight arguments: application name, id to replace, icon, summary, body, actions,
    // hints and timeout. The summary is at index 3 and the body at index 4.
    ASSERT_EQ(arguments.size(), 8);
    EXPECT_EQ(arguments[3].toString(), "Download failed");  // summary
    // The body may be read as markup: the file name arrives as text.
    EXPECT_EQ(arguments[4].toString(), "a&lt;b&gt;.bin\nconnection refused");
    // Removes the object and both named connections so they do not carry over into later tests.
    service.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notifyService"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notifyClient"));
}

}  // namespace
}  // namespace orv
