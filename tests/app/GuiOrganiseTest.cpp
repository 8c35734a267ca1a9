// Daily use of the list: the filter bar and the search, the readable texts of the View menu
// (remembered), the "Folder" column, adding a download that is already listed or kept on
// disk, the "Create Task" dialog's Connections and login fields, notification actions and
// Show in folder on a private bus, and the window at a small screen size (offscreen).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QValidator>
#include <QToolButton>
#include <filesystem>
#include <functional>

#include "FrameFixture.h"
#include "PartialDownload.h"
#include "TestFiles.h"
#include "gui/CreateTaskDlg.h"
#include "gui/DesktopNotifier.h"
#include "gui/FileManager.h"
#include "gui/ListOrganiser.h"
#include "gui/MainFrame.h"
#include "gui/TasksView.h"
#include "logic/SameDownload.h"
#include "model/DlEngine.h"
#include "support/HttpTestServer.h"
#include "support/SessionBus.h"
#include "orvanth.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::WhenModal;

// Fails the test, naming the button, if the modal has no push button with that object name.
void ClickButton(QWidget* modal, const char* name) {
    auto* button = modal->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

// Pumps events in slices of up to 20 ms until the condition holds or the bound runs out. The
// condition is checked once more at the end, so success at the last moment still counts. With a
// predicate that is never true, it simply processes events for the given time, as several tests
// below use it.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class OrganiseFrameTest : public test::CFrameFixture {
protected:
    CListOrganiser& Organiser() { return *frame->ListOrganiser(); }
};

TEST_F(OrganiseFrameTest, FilterCompletedShowsOnlyCompletedDownloadsWithCounts) {
    TQueueSettings queue;
    queue.maxDownloads = TQueueSettings::kNoLimit;  // each task has its engine task at once
    frame->ApplyQueueSettings(queue);
    engine.state = DL_STATE_RUNNING;
    AddTasks(4);  // rows d c b a, engine tasks T4..T1
    // Per-task states override the common running state. T3 and T2 are rows c and b, and T1 is row
    // a.
    engine.stateOf["T2"] = DL_STATE_COMPLETED;
    engine.stateOf["T3"] = DL_STATE_COMPLETED;
    engine.stateOf["T1"] = DL_STATE_FAILED;
    frame->RefreshRows();
    EXPECT_EQ(Rows(), "dcba");
    Organiser().FilterButton(TTaskFilter::Completed)->click();
    // The Completed filter keeps T3 and T2, shown as "cb" in list order.
    EXPECT_EQ(Rows(), "cb");
    EXPECT_EQ(Organiser().FilterButton(TTaskFilter::Completed)->text(), "Completed (2)");
    EXPECT_EQ(Organiser().FilterButton(TTaskFilter::All)->text(), "All (4)");
    EXPECT_EQ(Organiser().FilterButton(TTaskFilter::Failed)->text(), "Failed (1)");
    // Only T4 is still running, so Downloading counts 1. The counts cover the whole list, not just
    // what is shown.
    EXPECT_EQ(Organiser().FilterButton(TTaskFilter::Downloading)->text(), "Downloading (1)");
    // The status bar still sums up the whole list.
    EXPECT_TRUE(frame->TotalsLabel()->text().endsWith("1 running, 0 queued, 2 completed, 1 failed"))
        << frame->TotalsLabel()->text().toStdString();
    // A command reaches only what is shown and selected.
    View().selectAll();
    // Select all only reaches the two rows the filter shows.
    EXPECT_EQ(View().GetSelectedTasks().size(), 2u);
    // The search narrows by URL within the filter.
    Organiser().SearchBox()->setText(QStringLiteral("127.0.0.1/c"));
    EXPECT_EQ(Rows(), "c");
    Organiser().SearchBox()->clear();
    Organiser().FilterButton(TTaskFilter::All)->click();
    EXPECT_EQ(Rows(), "dcba");
    // A task completing while filtered appears at the next refresh.
    Organiser().FilterButton(TTaskFilter::Completed)->click();
    engine.stateOf["T4"] = DL_STATE_COMPLETED;
    frame->RefreshRows();
    // The filter stays on Completed. After the refresh, row d joins c and b.
    EXPECT_EQ(Rows(), "dcb");
}

TEST_F(OrganiseFrameTest, ReadableTextsAreAViewOptionRememberedAcrossStarts) {
    engine.state = DL_STATE_RUNNING;
    // 1 << 20 is 1048576 bytes, half of it downloaded. The speed is 1146880 bytes per second: the
    // exact text divides by 1024 to give 1120.00K/S, while the readable text divides by 1024 again
    // to give 1.09, shown as 1.1 MiB/s.
    engine.fileSize = 1 << 20;
    engine.downloadedSize = 1 << 19;
    engine.speed = 1120 * 1024;
    AddTasks(1);
    frame->RefreshRows();
    EXPECT_EQ(View().topLevelItem(0)->text(kColumnSize), "1048576");
    EXPECT_EQ(View().topLevelItem(0)->text(kColumnSpeed), "1120.00K/S");
    QAction* readable = Organiser().ReadableAction();
    ASSERT_FALSE(readable->isChecked());  // the exact counts by default
    readable->trigger();
    EXPECT_EQ(View().topLevelItem(0)->text(kColumnState), "Downloading");
    EXPECT_EQ(View().topLevelItem(0)->text(kColumnSize), "1.0 MiB");
    EXPECT_EQ(View().topLevelItem(0)->text(kColumnDownloaded), "50 %");
    EXPECT_EQ(View().topLevelItem(0)->text(kColumnSpeed), "1.1 MiB/s");
    engine.state = DL_STATE_FAILED;
    engine.error = 10003005;
    engine.httpStatus = 404;
    engine.httpReason = u"Not Found";
    frame->RefreshRows();
    // With readable texts on, a failed row turns the HTTP status and reason into a sentence.
    EXPECT_EQ(View().topLevelItem(0)->text(kColumnState),
              "Failed: the server refused the request (404 Not Found)");
    // The setting is remembered both ways: it is on after one restart and off after it is turned
    // off and the frame restarts again.
    Restart();
    EXPECT_TRUE(Organiser().ReadableAction()->isChecked());
    Organiser().ReadableAction()->trigger();
    Restart();
    EXPECT_FALSE(Organiser().ReadableAction()->isChecked());
}

TEST_F(OrganiseFrameTest, FolderColumnIsHiddenByDefaultAndTellsSameNamesApart) {
    AddTasks(1);
    // The second task goes to an "other" subfolder. Being the newest, it sits at row 0, and the
    // first task at row 1.
    TCreateTaskForm form = NewCreateTaskForm((folder.Path() / "other").u16string());
    form.strUrl = u"http://127.0.0.1/a";
    frame->CreateTaskFromDialog(form);
    EXPECT_TRUE(View().header()->isSectionHidden(CTasksView::kFolderColumn));
    Organiser().FolderColumnAction()->trigger();
    EXPECT_FALSE(View().header()->isSectionHidden(CTasksView::kFolderColumn));
    // The column shows the full save folder, which tells two tasks with the same file name apart.
    EXPECT_EQ(View().topLevelItem(0)->text(CTasksView::kFolderColumn),
              QString::fromStdString((folder.Path() / "other").string()));
    EXPECT_EQ(View().topLevelItem(1)->text(CTasksView::kFolderColumn),
              QString::fromStdString(folder.Path().string()));
    Restart();
    EXPECT_FALSE(View().header()->isSectionHidden(CTasksView::kFolderColumn));
}

TEST_F(OrganiseFrameTest, TheNameColumnFillsTheWidth) {
    frame->resize(900, 500);
    frame->show();
    QApplication::processEvents();
    int total = 0;
    // The widths of the visible columns up to Folder must add up exactly to the viewport, leaving
    // no gap at the right.
    for (int column = 0; column <= CTasksView::kFolderColumn; ++column) {
        if (!View().header()->isSectionHidden(column))
            total += View().header()->sectionSize(column);
    }
    EXPECT_EQ(total, View().viewport()->width());
    frame->resize(1200, 500);
    QApplication::processEvents();
    // A wider window gives the extra width to the name column, pushing it past its 300-pixel
    // starting width.
    EXPECT_GT(View().header()->sectionSize(kColumnFileName), 300);
}

TEST_F(OrganiseFrameTest, AddingAListedUrlOffersTheExistingTask) {
    AddTasks(2);  // rows b a
    // The save path has a trailing "/", yet it still counts as the folder the listed tasks were
    // saved to, so the question appears.
    TCreateTaskForm form = NewCreateTaskForm(folder.Path().u16string() + u"/");
    form.strUrl = u"http://127.0.0.1/a";
    QString question;
    // The callback reads the question from the message box and answers it with a button chosen by
    // object name.
    WhenModal([&](QWidget* modal) {
        question = static_cast<QMessageBox*>(modal)->text();
        ClickButton(modal, "showExisting");
    });
    frame->AddTaskFromDialog(form);
    EXPECT_TRUE(question.startsWith("This URL is already in the list")) << question.toStdString();
    EXPECT_EQ(Rows(), "ba");
    // "Show existing" adds nothing and selects the listed task, row 1 ("a").
    EXPECT_EQ(View().GetSelectedTasks(), std::vector<CTask*>{View().TaskAt(1)});
    // Cancel adds nothing; "Add Another Copy" adds as before.
    WhenModal([](QWidget* modal) { ClickButton(modal, "cancel"); });
    frame->AddTaskFromDialog(form);
    EXPECT_EQ(Rows(), "ba");
    WhenModal([](QWidget* modal) { ClickButton(modal, "addAnother"); });
    frame->AddTaskFromDialog(form);
    // A second copy of "a" goes to the top, giving "aba".
    EXPECT_EQ(Rows(), "aba");
    // Another folder is another download: no question.
    form.strSavePath = (folder.Path() / "else").u16string();
    frame->AddTaskFromDialog(form);
    // With a different folder no callback is set, and the task is added directly at the top.
    EXPECT_EQ(Rows(), "aaba");
}

// Over the real engine: a download deleted with "Keep the partial files" and added again for
// the same folder continues from the kept bytes (a range request from where it stopped) and
// ends with the whole file under its own name, not "(1)NAME".
TEST(KeptPartialDownloadTest, AddingTheUrlAgainContinuesFromTheKeptFiles) {
    test::CHttpTestServer server;
    ASSERT_TRUE(server.IsListening());
    // The route first serves a file that the download stops partway through. It is changed below
    // before the URL is added again.
    test::THttpRoute route = test::PartialRoute();
    server.SetRoute("/part.bin", route);
    test::CTempFolder folder;
    CAppSession::PrepareFolders(folder.Path());
    CDlEngine engine;
    CMainFrame frame(engine, folder.Path());
    const fs::path out = folder.Path() / "out";
    TCreateTaskForm form = NewCreateTaskForm(out.u16string());
    form.strUrl = QString::fromStdString(server.Url("/part.bin")).toStdU16String();
    form.nConnections = 1;
    frame.AddTaskFromDialog(form);
    CTasksView& view = *frame.TasksView();
    // The download is stopped once its .tmp file exists, so there is something to keep.
    ASSERT_TRUE(test::StopOnceWritten(frame, out / "part.bin.tmp"));
    // The delete dialog's check box is found by the word "partial" in its text, checked, and the
    // dialog accepted.
    WhenModal([](QWidget* modal) {
        QCheckBox* keep = nullptr;
        for (QCheckBox* box : modal->findChildren<QCheckBox*>()) {
            if (box->text().contains(QStringLiteral("partial")))
                keep = box;
        }
        ASSERT_NE(keep, nullptr);
        keep->setChecked(true);
        static_cast<QDialog*>(modal)->accept();
    });
    frame.DeleteSelectedTasks();
    ASSERT_EQ(view.RowCount(), 0);
    ASSERT_TRUE(fs::exists(out / "part.bin.tmp"));
    // Deleting with the box checked leaves both the .tmp file and the .cfg file in the output
    // folder.
    ASSERT_TRUE(fs::exists(out / "part.bin.cfg"));

    route.cutAt = -1;
    server.SetRoute("/part.bin", route);
    // Requests recorded up to here belong to the first attempt. The first request after this index
    // is the one checked for a range.
    const size_t before = server.Requests().size();
    QString question;
    WhenModal([&](QWidget* modal) {
        question = static_cast<QMessageBox*>(modal)->text();
        // The answer "continueKept" resumes from the kept files instead of starting a new
        // "(1)part.bin".
        ClickButton(modal, "continueKept");
    });
    frame.AddTaskFromDialog(form);
    EXPECT_TRUE(question.contains(QStringLiteral("part.bin.tmp"))) << question.toStdString();
    ASSERT_EQ(view.RowCount(), 1);
    // At most 1500 passes of 20 ms each, about 30 seconds.
    for (int i = 0; i < 1500 && view.topLevelItem(0)->text(1) != "SUCCESS"; ++i) {
        QThread::msleep(20);
        frame.RefreshRows();
    }
    ASSERT_EQ(view.topLevelItem(0)->text(1), "SUCCESS");
    EXPECT_EQ(test::ReadAll(out / "part.bin"), test::CHttpTestServer::Entity(route));
    EXPECT_FALSE(fs::exists(out / "(1)part.bin"));
    const std::vector<test::TRecordedRequest> requests = server.Requests();
    ASSERT_GT(requests.size(), before);
    const std::string& resumed = requests[before].raw;
    const size_t range = resumed.find("Range: bytes=");
    ASSERT_NE(range, std::string::npos) << resumed;
    // "Range: bytes=0-" is 15 characters long. A header such as "Range: bytes=131072-" differs
    // from it within those characters and passes, while a range from 0 fails.
    EXPECT_NE(resumed.compare(range, 15, "Range: bytes=0-"), 0) << resumed;
    // The record is gone with the files: a third add asks nothing.
    EXPECT_FALSE(frame.Session().KeptPartialFor(form.strUrl, form.strSavePath));
    frame.close();
}

TEST(CreateTaskFieldsTest, ConnectionsSaysTheRangeAndLoginFieldsFollowTheBox) {
    TCreateTaskForm form = NewCreateTaskForm(u"/tmp");
    form.strUrl = u"http://127.0.0.1/a";
    CCreateTaskDlg dialog(form);
    auto* connections = dialog.findChild<QLineEdit*>(QStringLiteral("connections"));
    auto* problem = dialog.findChild<QLabel*>(QStringLiteral("connectionsProblem"));
    auto* login = dialog.findChild<QCheckBox*>(QStringLiteral("login"));
    auto* user = dialog.findChild<QLineEdit*>(QStringLiteral("userName"));
    auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("password"));
    ASSERT_TRUE(connections && problem && login && user && password);
    // The user name and password stay disabled until the login box is checked.
    EXPECT_FALSE(user->isEnabled());
    EXPECT_FALSE(password->isEnabled());
    login->setChecked(true);
    EXPECT_TRUE(user->isEnabled());
    EXPECT_TRUE(password->isEnabled());
    // The dialog is shown so that isVisible() on the problem label can become true.
    dialog.show();
    // Zero, 21 and an empty field are each rejected. The dialog stays open with result 0, and the
    // label gives the range of 1 to 20.
    for (const char* wrong : {"0", "21", ""}) {
        connections->setText(QString::fromLatin1(wrong));
        dialog.accept();
        EXPECT_TRUE(problem->isVisible()) << wrong;
        EXPECT_TRUE(problem->text().contains(QStringLiteral("1 to 20")));
        EXPECT_EQ(dialog.result(), 0);
    }
    QString typed = QStringLiteral("12a");  // digits only, as typed
    int at = 3;
    ASSERT_NE(connections->validator(), nullptr);
    // With the cursor at the end, the validator refuses the letter outright, so it cannot be typed
    // at all.
    EXPECT_EQ(connections->validator()->validate(typed, at), QValidator::Invalid);
    connections->setText(QStringLiteral("8"));
    dialog.accept();
    EXPECT_FALSE(problem->isVisible());
    // A valid count closes the dialog, hides the problem label and reaches the form.
    EXPECT_EQ(dialog.Form().nConnections, 8u);
}

// A notification service that records Notify calls and can press an action.
class CActionsServer final : public QDBusVirtualObject {
public:
    // Arguments of every handled call, Notify and ShowItems alike, kept in order of arrival.
    std::vector<QList<QVariant>> calls;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("Notify")) {
            calls.push_back(message.arguments());
            // The id is 40 plus the number of calls so far, so the first Notify gets 41, which the
            // test uses below.
            connection.send(message.createReply(QVariant::fromValue(uint(40 + calls.size()))));
            return true;
        }
        if (message.member() == QLatin1String("ShowItems")) {
            calls.push_back(message.arguments());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
    QString introspect(const QString&) const override { return {}; }
};

class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable is unset so the code under test cannot fall back to the desktop's own
        // session bus. Both connections are made to the private bus by address.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(bus.IsRunning()) << "dbus-daemon did not start";
        const QString address = QString::fromStdString(bus.Address());
        // Two named connections to the same bus. The service side registers the fake objects, and
        // the client side is handed to the code under test, so calls really travel over the bus.
        service = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("organiseService")));
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("organiseClient")));
        ASSERT_TRUE(service->isConnected() && client->isConnected());
    }
    // The connection objects are released first, and then each named connection is closed, so the
    // next test can reuse the names.
    void TearDown() override {
        service.reset();
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("organiseService"));
        QDBusConnection::disconnectFromBus(QStringLiteral("organiseClient"));
    }

    test::CSessionBus bus;
    std::unique_ptr<QDBusConnection> service;
    std::unique_ptr<QDBusConnection> client;
    CActionsServer server;
};

TEST_F(PrivateBusTest, NotificationsCarryActionsThatComeBackWithTheirTask) {
    ASSERT_TRUE(service->registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"),
                                               &server));
    ASSERT_TRUE(service->registerService(QStringLiteral("org.freedesktop.Notifications")));
    CDesktopNotifier notifier;
    notifier.SetBus(*client);
    test::CFakeEngine engine;
    CUrlTask task(engine, TUrlTaskCreateParameter{});
    TNotification done{false, u"Download complete", u"a.bin", &task};
    notifier.Notify(done, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !server.calls.empty(); }));
    // Argument 5 of Notify is the action list, given as key and label pairs: a default action with
    // no label, Open, and Show in folder.
    EXPECT_EQ(server.calls[0][5].toStringList(),
              (QStringList{"default", "", "open", "Open", "show-in-folder", "Show in folder"}));
    CTask* got = nullptr;
    QString action;
    QObject::connect(&notifier, &CDesktopNotifier::actionInvoked,
                     [&](CTask* which, const QString& key) {
                         got = which;
                         action = key;
                     });
    // The answer (id 41) must have arrived before the service's signal is matched.
    WaitFor([] { return false; }, 200);
    auto emitSignal = [&](const char* name, const QList<QVariant>& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QString::fromLatin1(name));
        signal.setArguments(arguments);
        service->send(signal);
    };
    // A signal for id 41, the id returned for this notification, must come back as the task it was
    // raised for, with the action key.
    emitSignal("ActionInvoked", {uint(41), QStringLiteral("show-in-folder")});
    ASSERT_TRUE(WaitFor([&] { return got != nullptr; }));
    EXPECT_EQ(got, &task);
    EXPECT_EQ(action, "show-in-folder");
    got = nullptr;
    // An unknown id is ignored. After NotificationClosed for 41, a later action on 41 finds
    // nothing either.
    emitSignal("ActionInvoked", {uint(99), QStringLiteral("open")});  // not ours
    emitSignal("NotificationClosed", {uint(41), uint(2)});
    emitSignal("ActionInvoked", {uint(41), QStringLiteral("open")});  // closed: forgotten
    // Events are pumped for 300 ms so that a wrongly matched signal would have had time to arrive.
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(got, nullptr);

    TNotification failed{true, u"Download failed", u"b.bin", &task};
    notifier.Notify(failed, nullptr);
    ASSERT_TRUE(WaitFor([&] { return server.calls.size() == 2; }));
    // A failure notification offers Details instead of Open and Show in folder.
    EXPECT_EQ(server.calls[1][5].toStringList(),
              (QStringList{"default", "", "details", "Details"}));
    service->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

TEST_F(PrivateBusTest, ShowInFolderSelectsTheFileWhereAFileManagerIsOnTheBus) {
    QObject context;
    CFileManager manager;
    manager.SetBus(*client);
    QStringList opened;
    // The fake opener records the folder and returns false, which makes the fallback report a
    // failure.
    manager.SetFolderOpener([&](const QString& folder) {
        opened << folder;
        return false;
    });
    QString failure;
    const auto failed = [&](const QString& message) { failure = message; };
    // No file manager on the bus: the folder is opened, and its failure reported.
    manager.ShowFile(QStringLiteral("/data/dl/a b.iso"), &context, failed);
    EXPECT_EQ(opened, QStringList{"/data/dl"});
    EXPECT_TRUE(failure.contains(QStringLiteral("could not be opened"))) << failure.toStdString();

    ASSERT_TRUE(service->registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                               &server));
    ASSERT_TRUE(service->registerService(QStringLiteral("org.freedesktop.FileManager1")));
    opened.clear();
    failure.clear();
    manager.ShowFile(QStringLiteral("/data/dl/a b.iso"), &context, failed);
    ASSERT_TRUE(WaitFor([&] { return !server.calls.empty(); }));
    // ShowItems receives the file as a URI list, with the space encoded as %20.
    EXPECT_EQ(server.calls[0][0].toStringList(), QStringList{"file:///data/dl/a%20b.iso"});
    // After the pause, neither the folder opener nor the failure callback has run.
    WaitFor([] { return false; }, 200);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(failure.isEmpty());
    service->unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

TEST_F(OrganiseFrameTest, TheWindowAndItsDetailsPaneFitASmallScreen) {
    engine.state = DL_STATE_RUNNING;
    engine.fileSize = 1 << 20;
    AddTasks(3);
    View().topLevelItem(0)->setSelected(true);
    frame->RefreshRows();
    frame->show();
    QApplication::processEvents();
    // The least usable size is the larger of the hint and the set minimum in each dimension.
    const QSize least = frame->minimumSizeHint().expandedTo(frame->minimumSize());
    EXPECT_LE(least.width(), 640);
    EXPECT_LE(least.height(), 400 - 30);  // a title bar above it
    frame->resize(640, 370);
    QApplication::processEvents();
    EXPECT_LE(frame->width(), 640);
    EXPECT_LE(frame->height(), 370);
    // The list must still be tall enough for three of its rows at this size.
    EXPECT_GE(View().height(), View().sizeHintForRow(0) * 3);  // the list still shows rows
}

}  // namespace
}  // namespace orv
