// The main window over a recording engine (offscreen): its structure, the commands on
// tasks, the options round trip and a restart.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <memory>

#include "FakeEngine.h"
#include "FrameFixture.h"
#include "TestFiles.h"
#include "gui/MainFrame.h"
#include "gui/TasksView.h"
#include "model/ArchiveFile.h"
#include "model/ArchiveStream.h"
#include "model/DlEngine.h"
#include "support/HttpTestServer.h"
#include "orvanth.h"

namespace orv {
namespace {

// Adds two helpers to the frame fixture: the raw bytes of the saved task list, and whether a
// command's action is enabled.
class MainFrameTest : public test::CFrameFixture {
protected:
    std::string TasksFile() {
        std::string content;
        // Only the file's size is compared in these tests. The delete test shows that 47 bytes is
        // a list with no task.
        ReadWholeFile(folder / "OrvanthTasks.dat", content);
        return content;
    }
    bool Enabled(int id) { return frame->Action(id)->isEnabled(); }
};

TEST_F(MainFrameTest, MenusToolbarStatusBarAndColumns) {
    EXPECT_EQ(frame->windowTitle(), "Pelldrom, powered by the Orvanth download library");
    QStringList menus;
    for (QAction* action : frame->menuBar()->actions())
        menus << action->text();
    // The expected menu list fixes the order as well as the titles, since QStringList compares
    // element by element.
    EXPECT_EQ(menus, QStringList({"&File", "&Tasks", "&View", "&Help"}));  // Tasks: ours
    QStringList file;
    // Separators are recorded as "-", so their position in the File menu is checked too.
    for (QAction* action : frame->menuBar()->actions()[0]->menu()->actions())
        file << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(file, QStringList({"&New Task", "&Options...", "-", "E&xit"}));
    EXPECT_EQ(frame->Action(ID_TASK_CREATE)->statusTip(), "Create new task");
    EXPECT_TRUE(frame->Action(ID_VIEW_TOOLBAR)->isChecked());
    EXPECT_TRUE(frame->Action(ID_VIEW_STATUS_BAR)->isChecked());

    QString layout;  // B a button, | a separator
    for (QAction* action : frame->ToolBar()->actions())
        layout += action->isSeparator() ? "|" : "B";
    // The layout string gives five buttons and three separators, in exactly this order.
    EXPECT_EQ(layout, "B|BB|B|B");
    EXPECT_EQ(frame->ToolBar()->iconSize(), QSize(29, 30));

    // findChild returns the first QLabel under the status bar, which must read "Ready" on a fresh
    // window.
    EXPECT_EQ(frame->statusBar()->findChild<QLabel*>()->text(), "Ready");
    QTreeWidgetItem* header = View().headerItem();
    EXPECT_EQ(header->text(0), "File Name");
    EXPECT_EQ(header->text(5), "Time Remaining");
    EXPECT_EQ(View().header()->sectionSize(0), 300);
    EXPECT_EQ(View().header()->sectionSize(4), 100);
    EXPECT_EQ(View().selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(View().selectionBehavior(), QAbstractItemView::SelectRows);
}

// The window is shown first, because isVisible() stays false for children of a window that was
// never shown, whatever the toggles do.
TEST_F(MainFrameTest, ViewCommandsToggleToolbarAndStatusBar) {
    frame->show();
    // The toolbar starts checked, so the first trigger hides it and unchecks the action.
    frame->Action(ID_VIEW_TOOLBAR)->trigger();
    EXPECT_FALSE(frame->ToolBar()->isVisible());
    EXPECT_FALSE(frame->Action(ID_VIEW_TOOLBAR)->isChecked());
    frame->Action(ID_VIEW_STATUS_BAR)->trigger();
    EXPECT_FALSE(frame->statusBar()->isVisible());
    // The second trigger shows the status bar again, so the command toggles and does not only
    // hide.
    frame->Action(ID_VIEW_STATUS_BAR)->trigger();
    EXPECT_TRUE(frame->statusBar()->isVisible());
}

TEST_F(MainFrameTest, EnablingFollowsTheSelection) {
    AddTasks(2);
    // Right after adding, nothing is selected. The task commands are off, while Options does not
    // depend on the selection.
    EXPECT_FALSE(Enabled(ID_TASK_START));
    EXPECT_FALSE(Enabled(ID_TASK_STOP));
    EXPECT_FALSE(Enabled(ID_TASK_DELETE));
    EXPECT_TRUE(Enabled(ID_OPTIONS));
    // Selecting re-evaluates the commands against the current task states without a refresh. A
    // state change on its own needs RefreshRows before the actions follow it.
    engine.state = DL_STATE_RUNNING;  // every task runs
    View().selectAll();
    EXPECT_FALSE(Enabled(ID_TASK_START));
    EXPECT_TRUE(Enabled(ID_TASK_STOP));
    EXPECT_TRUE(Enabled(ID_TASK_DELETE));
    engine.state = DL_STATE_STOPPED;
    frame->RefreshRows();
    EXPECT_TRUE(Enabled(ID_TASK_START));
    EXPECT_FALSE(Enabled(ID_TASK_STOP));
}

TEST_F(MainFrameTest, NewTaskBecomesTheFirstRowAndIsSaved) {
    AddTasks(1);
    ASSERT_EQ(View().RowCount(), 1);
    // The selection is placed on the only row before a second task is added, to see where it goes.
    View().topLevelItem(0)->setSelected(true);
    CTask* first = View().TaskAt(0);
    AddTasks(1);
    ASSERT_EQ(View().RowCount(), 2);
    // New tasks are inserted at the top, and the selection stays on its task rather than on its
    // row index.
    EXPECT_NE(View().TaskAt(0), first);  // the new task is the first row...
    EXPECT_FALSE(View().topLevelItem(0)->isSelected());
    EXPECT_EQ(View().TaskAt(1), first);  // ...and the selection moved with its task
    EXPECT_TRUE(View().topLevelItem(1)->isSelected());
    EXPECT_EQ(View().topLevelItem(0)->text(0), "file.bin");
    // More than the 47 bytes of an empty list shows that the new tasks were written out.
    EXPECT_GT(TasksFile().size(), 47u);
}

TEST_F(MainFrameTest, DeleteRemovesTheRowsAndSaves) {
    AddTasks(3);
    View().topLevelItem(0)->setSelected(true);
    View().topLevelItem(2)->setSelected(true);
    CTask* kept = View().TaskAt(1);
    // DeleteTasks is called directly with a default choice, so no question is asked here.
    frame->DeleteTasks(View().GetSelectedTasks(), TDeleteChoice{});
    ASSERT_EQ(View().RowCount(), 1);
    // Rows 0 and 2 were selected, so only the middle task is left, now at row 0.
    EXPECT_EQ(View().TaskAt(0), kept);
    View().selectAll();
    frame->DeleteTasks(View().GetSelectedTasks(), TDeleteChoice{});
    EXPECT_EQ(View().RowCount(), 0);
    // Both the view and the session's task manager must end up empty, not just the rows.
    EXPECT_TRUE(frame->Session().Manager().Tasks().empty());
    EXPECT_EQ(TasksFile().size(), 47u);  // a tasks file with no task
}

TEST_F(MainFrameTest, FailedRowShowsTheCodeAndTheErrorText) {
    AddTasks(1);
    engine.state = DL_STATE_FAILED;
    engine.error = DL_ERR_HTTP_MALFORMED_HEAD;
    frame->RefreshRows();
    // The State column shows FAILED followed by the engine's error code in parentheses, and the
    // tooltip carries the error text.
    EXPECT_EQ(View().topLevelItem(0)->text(1), "FAILED(10003001)");
    EXPECT_FALSE(View().topLevelItem(0)->toolTip(1).isEmpty());
}

// Applying the sheet writes the config file at once. Its bytes must equal EncodeOption of the same
// values, and a restart must read every field back.
TEST_F(MainFrameTest, OptionsRoundTripThroughTheConfigFile) {
    TOption option;
    option.nBufferSize = 524288;
    option.nProxyType = 2;
    option.strProxyServer = u"socks.local";
    option.nProxyPort = 4464;
    frame->ApplyOptionsSheet(option);
    std::string stream;
    ASSERT_TRUE(ReadArchiveFile(folder / "Config" / "OrvanthConfig.cfg", stream));
    EXPECT_EQ(stream, EncodeOption(option));
    Restart();
    // Equality of the whole TOption checks that no field is lost on the way through the file.
    EXPECT_EQ(frame->Session().Options(), option);
}

TEST_F(MainFrameTest, RestartShowsTheSavedList) {
    AddTasks(2);
    // Every task reports completed, 1024 of 1024 bytes, before the restart.
    engine.state = DL_STATE_COMPLETED;
    engine.fileSize = 1024;
    engine.downloadedSize = 1024;
    frame->RefreshRows();
    Restart();
    ASSERT_EQ(View().RowCount(), 2);
    EXPECT_EQ(View().topLevelItem(0)->text(0), "file.bin");
    EXPECT_EQ(View().topLevelItem(0)->text(1), "SUCCESS");
    // Row 1 holds the task that was added first. The Downloaded column writes the percent sign
    // before the number, with one decimal.
    EXPECT_EQ(View().topLevelItem(1)->text(3), "1024(%100.0)");
    EXPECT_EQ(View().topLevelItem(1)->text(4), "");  // not running
}

TEST_F(MainFrameTest, ClosingStopsWaitsAndCleansUp) {
    AddTasks(1);
    // Earlier calls are cleared so that only what the close does is recorded.
    engine.calls.clear();
    frame->close();
    // The expected list is ordered: all tasks are stopped and waited for, then each task is
    // stopped and deleted, and the engine is cleaned up last.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"StopAllTasks()", "WaitAllTasks()",
                                                      "StopTask(T1)", "DeleteTask(T1)",
                                                      "Cleanup()"}));
    EXPECT_EQ(View().RowCount(), 0);
    EXPECT_FALSE(frame->TrayIconAdded());
    // The rows are gone after closing, but the saved list still holds the task.
    EXPECT_GT(TasksFile().size(), 47u);
}

// Alt+<letter> of a menu opens that menu: no button of the window takes a menu's letter, and
// the options stay reachable from the File menu with the toolbar hidden.
TEST_F(MainFrameTest, ButtonMnemonicsLeaveTheMenusTheirLettersAndOptionsHasAMenuItem) {
    // Collects the lower-case letter after '&' in each menu title, for example "f", "t", "v" and
    // "h" for the four menus.
    QString menuLetters;
    for (QAction* menu : frame->menuBar()->actions()) {
        // Every menu title must have a mnemonic; otherwise the letter read below would be wrong.
        const qsizetype at = menu->text().indexOf('&');
        ASSERT_GE(at, 0);
        menuLetters += menu->text().at(at + 1).toLower();
    }
    // findChildren searches the whole window recursively, so buttons inside toolbars and panes are
    // checked too.
    for (QAbstractButton* button : frame->findChildren<QAbstractButton*>()) {
        const QString text = button->text();
        const qsizetype at = text.indexOf('&');
        // The bounds check skips a text that ends with '&', which has no letter after it.
        if (at >= 0 && at + 1 < text.size()) {
            EXPECT_FALSE(menuLetters.contains(text.at(at + 1).toLower())) << text.toStdString();
        }
    }
    auto* options = frame->findChild<QAction*>("optionsMenuAction");
    ASSERT_NE(options, nullptr);
    // The list comparison is ordered, so Ctrl+Comma must come before Ctrl+P.
    EXPECT_EQ(options->shortcuts(), (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Comma),
                                                         QKeySequence(Qt::CTRL | Qt::Key_P)}));
}

// A close by the program (a signal) while a question is open ends the question unanswered:
// nothing acts on it, and the window shuts down once, after the question has returned.
TEST_F(MainFrameTest, ACloseDuringAQuestionActsOnNoAnswer) {
    AddTasks(1);
    View().selectAll();
    // Counts recorded calls that start with a prefix. rfind with a start position of 0 only
    // matches at the beginning of the string.
    auto calls = [this](const std::string& prefix) {
        return std::count_if(engine.calls.begin(), engine.calls.end(),
                             [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
    };
    // The zero-delay timer fires inside the event loop of the question that the delete command
    // opens, while the trigger below is still blocked in it.
    QTimer::singleShot(0, [&] {
        // An ASSERT inside the lambda only returns from the lambda, not from the test.
        ASSERT_NE(QApplication::activeModalWidget(), nullptr);
        frame->close();
        EXPECT_EQ(calls("Cleanup()"), 0);  // the command that asked still runs
    });
    engine.calls.clear();
    // trigger() returns only after the question, and the close requested during it, have both been
    // handled.
    frame->Action(ID_TASK_DELETE)->trigger();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The shutdown runs exactly once, after the question has returned.
    EXPECT_EQ(calls("Cleanup()"), 1);
    EXPECT_EQ(View().RowCount(), 0);
    // After the shutdown, New Task is disabled, and triggering it opens no dialog.
    EXPECT_FALSE(frame->Action(ID_TASK_CREATE)->isEnabled());
    frame->Action(ID_TASK_CREATE)->trigger();  // nothing opens
    // The restart reloads the saved list. One row back means the delete was never applied.
    Restart();
    EXPECT_EQ(View().RowCount(), 1);  // the delete was not carried out
}

// The whole road over the real engine: a task created in the window downloads a file from a
// local server and its row ends as SUCCESS.
TEST(MainFrameDownloadTest, CreatedTaskDownloadsAndShowsSuccess) {
    // A real engine downloads 300000 bytes from a local server into an "out" subfolder, and the
    // row is polled until it settles.
    test::CHttpTestServer server;
    ASSERT_TRUE(server.IsListening());
    test::THttpRoute route;
    route.size = 300000;
    server.SetRoute("/data.bin", route);
    test::CTempFolder folder;
    CAppSession::PrepareFolders(folder.Path());
    CDlEngine engine;
    CMainFrame frame(engine, folder.Path());
    TCreateTaskForm form = NewCreateTaskForm((folder / "out").u16string());
    // The server URL goes from std::string through QString to the UTF-16 string the form holds.
    form.strUrl = QString::fromStdString(server.Url("/data.bin")).toStdU16String();
    frame.CreateTaskFromDialog(form);
    CTasksView& view = *frame.TasksView();
    // Generous bound: the loop ends as soon as the row says SUCCESS or FAILED.
    for (int i = 0; i < 600 && !view.topLevelItem(0)->text(1).startsWith("SUCCESS") &&
                    !view.topLevelItem(0)->text(1).startsWith("FAILED");
         ++i) {
        QThread::msleep(50);
        // Each pass sleeps and then refreshes, so the row reflects the engine's latest state.
        frame.RefreshRows();
    }
    EXPECT_EQ(view.topLevelItem(0)->text(1), "SUCCESS");
    EXPECT_EQ(view.topLevelItem(0)->text(0), "data.bin");
    EXPECT_EQ(view.topLevelItem(0)->text(3), "300000(%100.0)");
    std::string content;
    ReadWholeFile(folder / "out" / "data.bin", content);
    // The bytes on disk must equal the entity the server built for the route.
    EXPECT_EQ(content, test::CHttpTestServer::Entity(route));
    frame.close();
}

}  // namespace
}  // namespace orv
