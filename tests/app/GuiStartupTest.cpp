// The window's start as the user meets it (offscreen, recording engine): downloads come back
// as they were left, a damaged tasks file is said once and kept aside, and a data folder
// that cannot be written is shown without anything being saved.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "FakeEngine.h"
#include "FrameFixture.h"
#include "TestFiles.h"
#include "gui/MainFrame.h"
#include "gui/TasksView.h"
#include "model/ArchiveFile.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class StartupFrameTest : public test::CFrameFixture {
protected:
    int Calls(const std::string& prefix) {
        return static_cast<int>(std::count_if(engine.calls.begin(), engine.calls.end(),
            [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
    }
    // The notice boxes the window shows once its loop has run.
    QList<QMessageBox*> Notices() {
        QApplication::processEvents();
        QList<QMessageBox*> shown;
        for (QMessageBox* box : frame->findChildren<QMessageBox*>())
            if (box->objectName() == "startupNotice" && box->isVisible())
                shown << box;
        return shown;
    }
    std::string Read(const fs::path& file) {
        std::string content;
        ReadWholeFile(file, content);
        return content;
    }
};

// Stop a download, exit, start again: it stays stopped, and the one still running at the
// exit goes on.
TEST_F(StartupFrameTest, AStoppedDownloadStaysStoppedAfterARestart) {
    engine.state = DL_STATE_RUNNING;
    AddTasks(2);  // b (T2) on top of a (T1)
    View().topLevelItem(0)->setSelected(true);
    frame->StopSelectedTasks();
    engine.stateOf["T2"] = DL_STATE_STOPPED;
    frame->RefreshRows();
    engine.calls.clear();
    Restart();
    ASSERT_EQ(View().RowCount(), 2);
    EXPECT_EQ(Calls("StartTask("), 1);
    EXPECT_EQ(static_cast<CUrlTask*>(View().TaskAt(0))->CreateParameter().strUrl,
              u"http://127.0.0.1/b");
    EXPECT_FALSE(static_cast<CUrlTask*>(View().TaskAt(0))->HasEngineTask());
    EXPECT_EQ(View().topLevelItem(0)->text(1), "STOPPED");
    EXPECT_TRUE(static_cast<CUrlTask*>(View().TaskAt(1))->HasEngineTask());
    EXPECT_TRUE(Notices().isEmpty());
}

TEST_F(StartupFrameTest, ADamagedTasksFileIsSaidOnceAndKeptAside) {
    engine.state = DL_STATE_STOPPED;
    AddTasks(2);
    frame->close();
    frame.reset();
    const std::string whole = Read(folder / "OrvanthTasks.dat");
    const std::string damaged = whole.substr(0, whole.size() - 5);  // the second task is cut
    test::WriteRaw(folder / "OrvanthTasks.dat", damaged);

    Open();
    ASSERT_EQ(View().RowCount(), 1);
    const QList<QMessageBox*> notices = Notices();
    ASSERT_EQ(notices.size(), 1);
    const QString aside = QString::fromStdString((folder / "OrvanthTasks.dat.damaged").string());
    EXPECT_TRUE(notices.front()->text().contains(aside)) << notices.front()->text().toStdString();
    EXPECT_TRUE(notices.front()->text().contains("could not be read completely"));
    EXPECT_EQ(Read(folder / "OrvanthTasks.dat.damaged"), damaged);
    notices.front()->accept();
    frame->RefreshRows();
    EXPECT_TRUE(Notices().isEmpty());

    Restart();  // said once: the file is whole again
    EXPECT_EQ(View().RowCount(), 1);
    EXPECT_TRUE(Notices().isEmpty());
    EXPECT_EQ(Read(folder / "OrvanthTasks.dat.damaged"), damaged);
}

TEST_F(StartupFrameTest, AReadOnlyDataFolderShowsTheTasksAndSavesNothing) {
    engine.state = DL_STATE_STOPPED;
    AddTasks(1);
    frame->close();
    frame.reset();
    const std::string tasks = Read(folder / "OrvanthTasks.dat");
    const std::string settings = Read(folder / "Config" / "OrvanthSettings.ini");

    frame = std::make_unique<CMainFrame>(engine, folder.Path(), TDataAccess::ReadOnly);
    EXPECT_TRUE(frame->windowTitle().endsWith("(read-only)"));
    ASSERT_EQ(View().RowCount(), 1);
    const QList<QMessageBox*> notices = Notices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.front()->text().contains("cannot be written"));
    AddTasks(1);
    frame->resize(640, 480);
    frame->close();
    EXPECT_EQ(Read(folder / "OrvanthTasks.dat"), tasks);
    EXPECT_EQ(Read(folder / "Config" / "OrvanthSettings.ini"), settings);
    EXPECT_FALSE(fs::exists(folder / "Config" / "OrvanthConfig.cfg"));
}

}  // namespace
}  // namespace orv
