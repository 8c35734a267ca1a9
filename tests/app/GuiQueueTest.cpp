// The main window's queue and list actions over a recording engine (offscreen): waiting
// downloads, the delete confirmation and its file choices, moving tasks, starting a
// completed task again, and the queue settings.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

#include "FakeEngine.h"
#include "FrameFixture.h"
#include "TestFiles.h"
#include "gui/DeleteTasksDlg.h"
#include "gui/MainFrame.h"
#include "gui/OptionsSheet.h"
#include "gui/TasksView.h"
#include "model/ArchiveFile.h"
#include "model/DlEngine.h"
#include "model/UrlTask.h"
#include "PartialDownload.h"
#include "support/HttpTestServer.h"
#include "orvanth.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::WhenModal;

class QueueFrameTest : public test::CFrameFixture {
protected:
    std::string SelectedRows() {
        std::string letters;
        for (CTask* task : View().GetSelectedTasks())
            letters += static_cast<char>(static_cast<CUrlTask*>(task)->CreateParameter().strUrl.back());
        return letters;
    }
    void Select(int row) { View().topLevelItem(row)->setSelected(true); }
    QString StateText(int row) { return View().topLevelItem(row)->text(1); }
    void Tick() {  // what the one-second timer does
        frame->Session().DispatchQueue();
        frame->RefreshRows();
    }
    int Calls(const std::string& prefix) {
        return static_cast<int>(std::count_if(engine.calls.begin(), engine.calls.end(),
            [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
    }

};

TEST_F(QueueFrameTest, WithALimitOfOneTheSecondTaskWaitsThenRuns) {
    frame->ApplyQueueSettings({1, true});
    engine.state = DL_STATE_RUNNING;  // an engine task runs once started
    AddTasks(2);
    ASSERT_EQ(Rows(), "ba");
    EXPECT_EQ(StateText(0), "QUEUED");
    EXPECT_EQ(StateText(1), "RUNNING");
    EXPECT_EQ(Calls("StartTask("), 1);
    Tick();
    EXPECT_EQ(StateText(0), "QUEUED");  // nothing ended yet

    engine.stateOf["T1"] = 3;  // the first download completes
    Tick();
    EXPECT_EQ(StateText(1), "SUCCESS");
    EXPECT_EQ(StateText(0), "RUNNING");
    EXPECT_EQ(Calls("StartTask(T2)"), 1);
}

TEST_F(QueueFrameTest, StoppingAWaitingTaskTakesItOutOfTheQueue) {
    frame->ApplyQueueSettings({1, true});
    engine.state = DL_STATE_RUNNING;
    AddTasks(2);
    Select(0);
    frame->StopSelectedTasks();
    EXPECT_EQ(StateText(0), "STOPPED");
    engine.stateOf["T1"] = 4;  // the running one fails: its place stays free
    Tick();
    EXPECT_EQ(StateText(0), "STOPPED");
    EXPECT_EQ(Calls("StartTask("), 1);
}

TEST_F(QueueFrameTest, DeleteActsOnTheSelectedTaskAfterOneIsAddedAtTheFront) {
    AddTasks(2);
    Select(1);  // "a"
    AddTasks(1);
    ASSERT_EQ(Rows(), "cba");
    EXPECT_EQ(SelectedRows(), "a");
    engine.tempFilePath = (folder / "file.bin.tmp").u16string();
    engine.stateFilePath = (folder / "file.bin.cfg").u16string();
    test::WriteRaw(folder / "file.bin.tmp", "partial");
    test::WriteRaw(folder / "file.bin.cfg", "state");
    QString question;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<CDeleteTasksDlg*>(modal);
        ASSERT_NE(dialog, nullptr);
        question = dialog->Question()->text();
        EXPECT_FALSE(dialog->DeleteDownloadedBox()->isEnabled());  // nothing completed
        EXPECT_FALSE(dialog->KeepPartialBox()->isChecked());
        dialog->DeleteButton()->click();
    });
    frame->Action(ID_TASK_DELETE)->trigger();
    EXPECT_EQ(question, "Delete this task?\nfile.bin");
    EXPECT_EQ(Rows(), "cb");
    EXPECT_FALSE(fs::exists(folder / "file.bin.tmp"));
    EXPECT_FALSE(fs::exists(folder / "file.bin.cfg"));
}

TEST_F(QueueFrameTest, DeleteKeepsWhatTheUserKeepsAndCancelKeepsAll) {
    AddTasks(2);
    engine.state = DL_STATE_COMPLETED;  // both completed
    engine.tempFilePath = (folder / "file.bin.tmp").u16string();
    test::WriteRaw(folder / "file.bin", "done");
    test::WriteRaw(folder / "file.bin.tmp", "stale");
    frame->RefreshRows();
    View().selectAll();
    WhenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    frame->Action(ID_TASK_DELETE)->trigger();
    EXPECT_EQ(Rows(), "ba");  // cancelled: nothing changes

    WhenModal([](QWidget* modal) {
        auto* dialog = static_cast<CDeleteTasksDlg*>(modal);
        EXPECT_EQ(dialog->Question()->text(), "Delete 2 tasks?\nfile.bin\nfile.bin");
        EXPECT_FALSE(dialog->KeepPartialBox()->isEnabled());  // nothing unfinished
        EXPECT_FALSE(dialog->DeleteDownloadedBox()->isChecked());
        dialog->accept();  // the downloaded files stay
    });
    frame->Action(ID_TASK_DELETE)->trigger();
    EXPECT_EQ(Rows(), "");
    EXPECT_TRUE(fs::exists(folder / "file.bin"));
    EXPECT_TRUE(fs::exists(folder / "file.bin.tmp"));  // not a completed task's file
}

TEST_F(QueueFrameTest, DeletingACompletedTaskWithItsFile) {
    AddTasks(1);
    engine.state = DL_STATE_COMPLETED;
    test::WriteRaw(folder / "file.bin", "done");
    frame->RefreshRows();
    Select(0);
    WhenModal([](QWidget* modal) {
        auto* dialog = static_cast<CDeleteTasksDlg*>(modal);
        dialog->DeleteDownloadedBox()->setChecked(true);
        dialog->accept();
    });
    frame->Action(ID_TASK_DELETE)->trigger();
    EXPECT_FALSE(fs::exists(folder / "file.bin"));
}

// The user asked for the file to go; a link in its place stays, and the user is told so.
TEST_F(QueueFrameTest, AFileThatStaysAfterDeletingIsSaid) {
    AddTasks(1);
    engine.state = DL_STATE_COMPLETED;
    test::WriteRaw(folder / "elsewhere", "precious");
    fs::create_symlink(folder / "elsewhere", folder / "file.bin");
    frame->RefreshRows();
    Select(0);
    QString told;
    WhenModal([&told](QWidget* modal) {
        auto* dialog = static_cast<CDeleteTasksDlg*>(modal);
        dialog->DeleteDownloadedBox()->setChecked(true);
        WhenModal([&told](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(message, nullptr);
            told = message->text();
            message->accept();
        });
        dialog->accept();
    });
    frame->Action(ID_TASK_DELETE)->trigger();
    EXPECT_EQ(Rows(), "");
    EXPECT_TRUE(fs::is_symlink(folder / "file.bin"));
    EXPECT_TRUE(fs::exists(folder / "elsewhere"));
    EXPECT_TRUE(told.startsWith("This file was not deleted:\n" +
                                QString::fromStdString((folder / "file.bin").string())))
        << told.toStdString();
}

TEST_F(QueueFrameTest, MoveUpAndDownKeepTheSelectionAndTheFileOrder) {
    AddTasks(3);
    Select(2);  // "a"
    frame->Action(ID_TASK_MOVE_UP)->trigger();
    EXPECT_EQ(Rows(), "cab");
    EXPECT_EQ(SelectedRows(), "a");
    frame->Action(ID_TASK_MOVE_UP)->trigger();
    frame->Action(ID_TASK_MOVE_UP)->trigger();  // at the top already
    EXPECT_EQ(Rows(), "acb");
    frame->Action(ID_TASK_MOVE_DOWN)->trigger();
    EXPECT_EQ(Rows(), "cab");
    Restart();
    EXPECT_EQ(Rows(), "cab");  // the tasks file keeps the order
}

// The tasks started so far (they have an engine task), by their URLs' last letters, sorted.
std::string Started(CMainFrame& frame) {
    std::string letters;
    for (CTask* task : frame.Session().Manager().Tasks()) {
        auto* url = static_cast<CUrlTask*>(task);
        if (url->HasEngineTask())
            letters += static_cast<char>(url->CreateParameter().strUrl.back());
    }
    std::sort(letters.begin(), letters.end());
    return letters;
}

// Five added with a limit of three: three start, the other two wait and start in the order
// they were added as places free up, whatever the list's sort; a waiting row shows the name
// its URL gives and "?" for the size.
TEST_F(QueueFrameTest, FiveAddedWithALimitOfThreeStartInTheOrderAdded) {
    struct TCase {
        int column;
        TSortDirection direction;
    } const sorts[] = {{kColumnFileName, TSortDirection::None},
                       {kColumnFileName, TSortDirection::Descending},
                       {kColumnState, TSortDirection::Ascending}};
    for (const TCase& sort : sorts) {
        for (CTask* task : std::vector<CTask*>(frame->Session().Manager().Tasks().begin(),
                                               frame->Session().Manager().Tasks().end()))
            frame->DeleteTasks({task}, TDeleteChoice{});
        frame->ApplyQueueSettings({3, true});
        View().SetSort(sort.column, sort.direction);
        engine.state = DL_STATE_RUNNING;
        added = 0;
        const int base = Calls("CreateTask(");  // the engine tasks made so far
        AddTasks(5);  // a, b and c run; d then e wait
        EXPECT_EQ(Started(*frame), "abc");
        int queuedRow = -1;
        for (int row = 0; row < View().RowCount(); ++row) {
            if (StateText(row) == "QUEUED" && queuedRow < 0)
                queuedRow = row;
        }
        ASSERT_GE(queuedRow, 0);
        EXPECT_EQ(View().topLevelItem(queuedRow)->text(kColumnSize), "?");
        const QString name = View().topLevelItem(queuedRow)->text(kColumnFileName);
        EXPECT_TRUE(name == "d" || name == "e") << name.toStdString();
        // Each place that frees up goes to the one added first.
        engine.stateOf["T" + std::to_string(base + 1)] = DL_STATE_COMPLETED;
        Tick();
        EXPECT_EQ(Started(*frame), "abcd");
        engine.stateOf["T" + std::to_string(base + 2)] = DL_STATE_COMPLETED;
        Tick();
        EXPECT_EQ(Started(*frame), "abcde");
    }
}

// Start Now on a waiting task runs it at once, beyond the limit; Start on it only says that
// it waits.
TEST_F(QueueFrameTest, StartNowRunsAWaitingTaskBeyondTheLimit) {
    frame->ApplyQueueSettings({1, true});
    engine.state = DL_STATE_RUNNING;
    AddTasks(3);  // "a" runs; "b" and "c" wait
    ASSERT_EQ(StateText(0), "QUEUED");
    Select(0);  // "c"
    frame->Action(ID_TASK_START)->trigger();
    EXPECT_EQ(Calls("StartTask("), 1);
    EXPECT_FALSE(frame->statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(frame->Action(ID_TASK_START_NOW)->isEnabled());
    frame->Action(ID_TASK_START_NOW)->trigger();
    EXPECT_EQ(Calls("StartTask("), 2);
    EXPECT_EQ(StateText(0), "RUNNING");
    EXPECT_EQ(StateText(1), "QUEUED");  // "b" still waits for a place
    EXPECT_EQ(Started(*frame), "ac");
}

// Moving a waiting task moves it in the line the queue starts from, not in the list.
TEST_F(QueueFrameTest, WaitingTasksStartInTheirNewOrder) {
    frame->ApplyQueueSettings({1, true});
    engine.state = DL_STATE_RUNNING;
    AddTasks(3);  // "a" runs, "b" then "c" wait
    ASSERT_EQ(Rows(), "cba");
    Select(0);
    frame->MoveSelectedTasks(true);  // "c" before "b"
    engine.stateOf["T1"] = 3;
    Tick();
    EXPECT_EQ(Rows(), "cba");
    EXPECT_EQ(StateText(0), "RUNNING");
    EXPECT_EQ(StateText(1), "QUEUED");
}

TEST_F(QueueFrameTest, StartingACompletedTaskAsksFirst) {
    AddTasks(1);
    engine.state = DL_STATE_COMPLETED;
    frame->RefreshRows();
    Select(0);
    const int before = Calls("StartTask(");
    const std::pair<QMessageBox::StandardButton, int> answers[] = {
        {QMessageBox::No, 0}, {QMessageBox::Yes, 1}};
    for (auto [button, starts] : answers) {
        WhenModal([button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            box->button(button)->click();
        });
        frame->StartSelectedTasks();
        EXPECT_EQ(Calls("StartTask(") - before, starts);
    }
}

TEST_F(QueueFrameTest, QueueSettingsRoundTripApartFromTheOptionsFile) {
    COptionsSheet sheet(frame->Session().Options(), frame->Session().QueueSettings());
    sheet.show();
    sheet.Tabs()->setCurrentIndex(3);
    auto* spin = sheet.findChild<QSpinBox*>("maxDownloads");
    auto* resume = sheet.findChild<QCheckBox*>("resumeAtStart");
    ASSERT_NE(spin, nullptr);
    ASSERT_NE(resume, nullptr);
    EXPECT_EQ(spin->value(), 3);
    EXPECT_TRUE(resume->isChecked());
    spin->setValue(5);
    resume->setChecked(false);
    sheet.accept();
    ASSERT_TRUE(sheet.Confirmed());
    const TQueueSettings chosen = sheet.QueueSettings();
    EXPECT_EQ(chosen, (TQueueSettings{5, false}));
    frame->ApplyQueueSettings(chosen);
    EXPECT_FALSE(fs::exists(folder / "Config" / "OrvanthConfig.cfg"));  // options untouched
    std::string settings;
    ASSERT_TRUE(ReadWholeFile(folder / "Config" / "OrvanthSettings.ini", settings));
    EXPECT_EQ(settings, "queue.maxDownloads=5\nqueue.resumeAtStart=0\n");
    Restart();
    EXPECT_EQ(frame->Session().QueueSettings(), chosen);
}

// 0 is offered, shown as what it means, and kept.
TEST_F(QueueFrameTest, NoLimitIsOfferedAsZero) {
    COptionsSheet sheet(frame->Session().Options(), frame->Session().QueueSettings());
    sheet.show();
    sheet.Tabs()->setCurrentIndex(3);
    auto* spin = sheet.findChild<QSpinBox*>("maxDownloads");
    ASSERT_NE(spin, nullptr);
    spin->setValue(0);
    EXPECT_EQ(spin->value(), 0);
    EXPECT_EQ(spin->text(), "No limit");
    sheet.accept();
    ASSERT_TRUE(sheet.Confirmed());
    EXPECT_EQ(sheet.QueueSettings().maxDownloads, 0);
    frame->ApplyQueueSettings(sheet.QueueSettings());
    std::string settings;
    ASSERT_TRUE(ReadWholeFile(folder / "Config" / "OrvanthSettings.ini", settings));
    EXPECT_EQ(settings, "queue.maxDownloads=0\nqueue.resumeAtStart=1\n");
    Restart();
    EXPECT_EQ(frame->Session().QueueSettings().maxDownloads, 0);
}

// Only what was running (or waiting) when the program ended resumes, and only when asked; a
// download stopped or failed stays so.
TEST_F(QueueFrameTest, DownloadsRunningAtTheEndResumeAtStartWhenAsked) {
    struct TCase {
        bool resume;
        int32_t atExit;
        bool resumed;
    };
    const TCase cases[] = {{true, DL_STATE_RUNNING, true},
                           {false, DL_STATE_RUNNING, false},
                           {true, DL_STATE_STOPPED, false},
                           {true, DL_STATE_FAILED, false}};
    for (const TCase& item : cases) {
        SCOPED_TRACE(testing::Message() << item.resume << " " << item.atExit);
        frame->ApplyQueueSettings({3, item.resume});
        engine.stateOf.clear();
        engine.state = DL_STATE_RUNNING;
        AddTasks(1);
        engine.state = item.atExit;
        frame->RefreshRows();
        engine.calls.clear();
        Restart();  // the restart under test
        EXPECT_EQ(Calls("StartTask("), item.resumed ? static_cast<int>(View().RowCount()) : 0);
        engine.state = DL_STATE_RUNNING;
    }
}

// Over the real engine: a stopped download leaves its .tmp and .cfg beside the output name,
// and deleting the task with the confirmation's defaults removes both.
TEST(QueueDownloadTest, DeletingAStoppedDownloadRemovesItsPartialFiles) {
    test::CHttpTestServer server;
    ASSERT_TRUE(server.IsListening());
    server.SetRoute("/part.bin", test::PartialRoute());
    test::CTempFolder folder;
    CAppSession::PrepareFolders(folder.Path());
    CDlEngine engine;
    CMainFrame frame(engine, folder.Path());
    TCreateTaskForm form = NewCreateTaskForm((folder / "out").u16string());
    form.strUrl = QString::fromStdString(server.Url("/part.bin")).toStdU16String();
    form.nConnections = 1;
    frame.CreateTaskFromDialog(form);
    CTasksView& view = *frame.TasksView();
    const fs::path tmp = folder / "out" / "part.bin.tmp";
    ASSERT_TRUE(test::StopOnceWritten(frame, tmp));
    WhenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    frame.DeleteSelectedTasks();
    EXPECT_EQ(view.RowCount(), 0);
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_FALSE(fs::exists(folder / "out" / "part.bin.cfg"));
    EXPECT_TRUE(fs::is_directory(folder / "out"));
    frame.close();
}

}  // namespace
}  // namespace orv
