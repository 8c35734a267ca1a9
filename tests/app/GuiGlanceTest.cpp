// The list at a glance and the details pane (offscreen): progress bars and readable
// tooltips beside the unchanged texts, sorting by a header with commands still acting on the
// selected task, the status bar's totals, the details of a failed download with the server's
// status line, and the window's shape remembered across a new window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

#include "FakeEngine.h"
#include "FrameFixture.h"
#include "TestFiles.h"
#include "gui/DeleteTasksDlg.h"
#include "gui/DetailsPane.h"
#include "gui/MainFrame.h"
#include "gui/TasksView.h"
#include "model/ArchiveFile.h"
#include "model/DlEngine.h"
#include "model/UrlTask.h"
#include "orvanth.h"
#include "support/HttpTestServer.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class GlanceFrameTest : public test::CFrameFixture {
protected:
    static char Letter(CTask* task) {
        return static_cast<char>(static_cast<CUrlTask*>(task)->CreateParameter().strUrl.back());
    }
    std::string Rows() {
        std::string letters;
        for (int row = 0; row < View().RowCount(); ++row)
            letters += Letter(View().TaskAt(row));
        return letters;
    }
    std::string ListOrder() {
        std::string letters;
        for (CTask* task : frame->Session().Manager().Tasks())
            letters += Letter(task);
        return letters;
    }
    void ClickHeader(int column) { emit View().header()->sectionClicked(column); }

};

TEST_F(GlanceFrameTest, ProgressBarAndReadableTooltipsBesideTheUnchangedTexts) {
    AddTasks(1);
    engine.state = DL_STATE_RUNNING;
    engine.fileSize = 2 * 1024 * 1024;
    engine.downloadedSize = 1024 * 1024;
    engine.speed = 1536;
    frame->RefreshRows();
    QTreeWidgetItem* row = View().topLevelItem(0);
    EXPECT_EQ(row->text(2), "2097152");
    EXPECT_EQ(row->text(3), "1048576(%50.0)");
    EXPECT_EQ(row->text(4), "1.50K/S");
    EXPECT_EQ(View().RowProgress(0), 500);
    EXPECT_EQ(row->toolTip(2), "2.0 MiB (2097152 bytes)");
    EXPECT_EQ(row->toolTip(3), "1.0 MiB of 2.0 MiB (50.0%)");
    EXPECT_EQ(row->toolTip(4), "1.5 KiB/s");
    EXPECT_EQ(row->toolTip(0), "");
    EXPECT_EQ(frame->TotalsLabel()->text(),
              "1.5 KiB/s   1 running, 0 queued, 0 completed, 0 failed");
    // "Ready" stays the status bar's first label.
    EXPECT_EQ(frame->statusBar()->findChild<QLabel*>()->text(), "Ready");

    engine.fileSize = -1;  // unknown size: no bar, no size tooltip
    frame->RefreshRows();
    EXPECT_EQ(View().RowProgress(0), -1);
    EXPECT_EQ(row->toolTip(2), "");
    EXPECT_EQ(row->toolTip(3), "1.0 MiB");

    engine.state = DL_STATE_FAILED;  // a failed row: the error text joins the figure tooltips
    engine.error = DL_ERR_HTTP_MALFORMED_HEAD;
    frame->RefreshRows();
    EXPECT_FALSE(row->toolTip(1).isEmpty());
    EXPECT_TRUE(row->toolTip(3).startsWith("1.0 MiB\n")) << row->toolTip(3).toStdString();
    EXPECT_TRUE(row->toolTip(3).endsWith(row->toolTip(1)));
    EXPECT_EQ(row->toolTip(4), row->toolTip(1));  // not running: no speed
    EXPECT_EQ(frame->TotalsLabel()->text(),
              "0 B/s   0 running, 0 queued, 0 completed, 1 failed");
}

TEST_F(GlanceFrameTest, SortingByAHeaderThenDeleteActsOnTheSelectedTask) {
    AddTasks(3);  // rows c, b, a with engine tasks T3, T2, T1
    engine.stateOf = {{"T1", 3}, {"T2", 4}, {"T3", 2}};  // a SUCCESS, b FAILED, c RUNNING
    frame->RefreshRows();
    ASSERT_EQ(Rows(), "cba");
    ClickHeader(1);  // state, ascending
    EXPECT_EQ(Rows(), "bca");
    EXPECT_EQ(View().header()->sortIndicatorSection(), 1);
    ClickHeader(1);  // descending
    EXPECT_EQ(Rows(), "acb");
    EXPECT_EQ(View().header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(ListOrder(), "cba");  // the list (and its file) keeps its order

    View().topLevelItem(1)->setSelected(true);  // "c"
    engine.stateOf["T3"] = 5;  // c stops: STOPPED comes first
    engine.stateOf["T1"] = 2;  // a runs again
    frame->RefreshRows();
    ASSERT_EQ(Rows(), "cab");
    EXPECT_EQ(View().GetSelectedTasks().size(), 1u);
    EXPECT_EQ(Letter(View().GetSelectedTasks()[0]), 'c');

    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CDeleteTasksDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->Question()->text(), "Delete this task?\nfile.bin");
        dialog->DeleteButton()->click();
    });
    frame->Action(ID_TASK_DELETE)->trigger();
    EXPECT_EQ(ListOrder(), "ba");
    EXPECT_EQ(Rows(), "ab");  // still sorted: RUNNING before FAILED
    ClickHeader(1);  // the third click shows the list order again
    EXPECT_FALSE(View().header()->isSortIndicatorShown());
    EXPECT_EQ(Rows(), "ba");
}

TEST_F(GlanceFrameTest, WindowShapeColumnsPaneAndSaveFolderAreRememberedApartFromTheOptions) {
    const fs::path options = folder / "Config" / "OrvanthConfig.cfg";
    const bool optionsBefore = fs::exists(options);
    frame->setGeometry(QRect(60, 70, 700, 500));
    View().header()->resizeSection(0, 220);
    View().header()->resizeSection(3, 260);
    frame->DetailsAction()->setChecked(false);
    const fs::path saveFolder = folder / "films";
    fs::create_directories(saveFolder);
    TCreateTaskForm form = NewCreateTaskForm(saveFolder.u16string());
    form.strUrl = u"http://127.0.0.1/a";
    frame->CreateTaskFromDialog(form);
    Restart();
    EXPECT_EQ(frame->geometry(), QRect(60, 70, 700, 500));
    EXPECT_EQ(View().header()->sectionSize(0), 220);
    EXPECT_EQ(View().header()->sectionSize(3), 260);
    EXPECT_EQ(View().header()->sectionSize(1), 150);
    EXPECT_FALSE(frame->DetailsAction()->isChecked());
    EXPECT_EQ(frame->DefaultSaveFolder(), QString::fromStdString(saveFolder.string()));
    EXPECT_EQ(fs::exists(options), optionsBefore);  // nothing of this in the options file

    std::string settings;
    ASSERT_TRUE(ReadWholeFile(folder / "Config" / kSettingsFileName, settings));
    EXPECT_NE(settings.find("view.columnWidths=220,150,150,260,100,100\n"), std::string::npos);
    EXPECT_NE(settings.find("window.geometry=60,70,700,500\n"), std::string::npos);

    frame->DetailsAction()->setChecked(true);
    fs::remove_all(saveFolder);  // a remembered folder that is gone is not offered
    Restart();
    EXPECT_TRUE(frame->DetailsAction()->isChecked());
    EXPECT_NE(frame->DefaultSaveFolder(), QString::fromStdString(saveFolder.string()));
}

TEST_F(GlanceFrameTest, BrokenRememberedValuesFallBackToTheDefaults) {
    frame->close();
    frame.reset();
    test::WriteRaw(folder / "Config" / kSettingsFileName,
                   "view.columnWidths=1,2,x\nwindow.geometry=0,0,5,5\nwindow.state=%%%\n"
                   "view.details=maybe\n");
    Open();
    EXPECT_EQ(View().header()->sectionSize(0), 300);
    EXPECT_EQ(frame->size(), QSize(1000, 560));
    EXPECT_TRUE(frame->DetailsAction()->isChecked());
}

TEST_F(GlanceFrameTest, ARememberedWindowLargerThanItsScreenIsFittedIntoIt) {
    // Remembered on a big screen (or at a smaller scale), opened on a smaller one: the whole
    // window, frame and title bar included, comes back on the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect fits(30, 40, 400, 300);
    const QRect cases[] = {
        QRect(140, 127, area.width() * 2, area.height() * 2),
        QRect(area.right() - 50, 20, 400, 300),  // mostly off the right edge
        QRect(10, area.bottom() - 100, 400, area.height()),  // too tall, low down
        fits,
    };
    for (const QRect& remembered : cases) {
        frame->close();
        frame.reset();
        test::WriteRaw(folder / "Config" / kSettingsFileName,
                       QStringLiteral("window.geometry=%1,%2,%3,%4\n")
                           .arg(remembered.x())
                           .arg(remembered.y())
                           .arg(remembered.width())
                           .arg(remembered.height())
                           .toStdString());
        Open();
        const QRect shown = frame->frameGeometry();
        EXPECT_TRUE(area.contains(shown)) << remembered.x() << "," << remembered.y() << " "
                                          << shown.x() << "," << shown.y() << " "
                                          << shown.width() << "x" << shown.height();
        if (remembered == fits) {
            EXPECT_EQ(frame->geometry(), fits);  // a window that fits keeps its place
        } else if (remembered.width() <= area.width()) {
            EXPECT_EQ(frame->width(), remembered.width());  // only what does not fit is cut
        }
    }
}

TEST_F(GlanceFrameTest, DetailsPaneFollowsTheCurrentTaskWithMapAndSpeedGraph) {
    AddTasks(2);
    CDetailsPane& pane = *frame->DetailsPane();
    EXPECT_EQ(pane.FieldText("url"), "");  // nothing selected
    EXPECT_FALSE(pane.CopyUrlButton()->isEnabled());
    engine.state = DL_STATE_RUNNING;
    engine.fileSize = 4096;
    engine.downloadedSize = 1024;
    engine.connectionsInUse = 3;
    engine.progressMap = {DL_CELL_DONE, DL_CELL_PARTIAL, DL_CELL_FETCHING + 3, DL_CELL_MISSING};
    for (int64_t speed : {100, 200, 300}) {
        engine.speed = speed;
        frame->SampleSpeeds();
    }
    View().topLevelItem(1)->setSelected(true);  // "a"
    EXPECT_EQ(pane.FieldText("url"), "http://127.0.0.1/a");
    EXPECT_EQ(pane.FieldText("saveFolder"), QString::fromStdString(folder.Path().string()));
    EXPECT_EQ(pane.FieldText("state"), "RUNNING");
    EXPECT_EQ(pane.FieldText("connections"), "3");
    EXPECT_EQ(pane.FieldText("size"), "4.0 KiB (4096 bytes)");
    EXPECT_EQ(pane.FieldText("downloaded"), "1.0 KiB of 4.0 KiB (25.0%)");
    EXPECT_TRUE(pane.CopyUrlButton()->isEnabled());
    EXPECT_FALSE(pane.OpenButton()->isEnabled());  // nothing to open before it completes
    ASSERT_EQ(pane.Map()->Cells().size(), static_cast<size_t>(CProgressMapWidget::kCells));
    EXPECT_EQ(pane.Map()->Cells().front(), DL_CELL_DONE);
    EXPECT_EQ(pane.Map()->Cells().back(), DL_CELL_MISSING);
    EXPECT_EQ(pane.Graph()->Samples(), (std::deque<int64_t>{100, 200, 300}));
    pane.CopyUrlButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://127.0.0.1/a");

    View().clearSelection();
    View().topLevelItem(0)->setSelected(true);  // "b"
    EXPECT_EQ(pane.FieldText("url"), "http://127.0.0.1/b");

    engine.state = DL_STATE_COMPLETED;  // completed: it can be opened
    frame->RefreshRows();
    EXPECT_TRUE(pane.OpenButton()->isEnabled());
    EXPECT_EQ(pane.FieldText("state"), "SUCCESS");

    // The history keeps at most its capacity and forgets deleted tasks.
    for (size_t i = 0; i < frame->SpeedHistory().Capacity() + 10; ++i)
        frame->SampleSpeeds();
    EXPECT_EQ(frame->SpeedHistory().Samples(View().TaskAt(1)).size(),
              frame->SpeedHistory().Capacity());
    CTask* first = View().TaskAt(0);
    frame->DeleteTasks({first}, TDeleteChoice{});
    EXPECT_FALSE(frame->SpeedHistory().Has(first));
    EXPECT_EQ(pane.FieldText("url"), "");
}

// A real download that the server answers with 404: the details name the failure with the
// engine's text and the server's status line.
TEST(GlanceDownloadTest, DetailsOfA404ShowTheServersStatusLine) {
    test::CHttpTestServer server;
    ASSERT_TRUE(server.IsListening());
    test::CTempFolder folder;
    CAppSession::PrepareFolders(folder.Path());
    CDlEngine engine;
    CMainFrame frame(engine, folder.Path());
    TCreateTaskForm form = NewCreateTaskForm((folder / "out").u16string());
    const QString url = QString::fromStdString(server.Url("/missing.bin"));
    form.strUrl = url.toStdU16String();
    frame.CreateTaskFromDialog(form);
    CTasksView& view = *frame.TasksView();
    // Generous bound: the loop ends as soon as the row says SUCCESS or FAILED.
    for (int i = 0; i < 600 && !view.topLevelItem(0)->text(1).startsWith("SUCCESS") &&
                    !view.topLevelItem(0)->text(1).startsWith("FAILED");
         ++i) {
        QThread::msleep(20);
        frame.RefreshRows();
    }
    ASSERT_TRUE(view.topLevelItem(0)->text(1).startsWith("FAILED"));
    view.topLevelItem(0)->setSelected(true);
    const CDetailsPane& pane = *frame.DetailsPane();
    EXPECT_EQ(pane.FieldText("serverReply"), "404 Not Found");
    EXPECT_EQ(pane.FieldText("url"), url);
    EXPECT_EQ(pane.FieldText("state"), view.topLevelItem(0)->text(1));
    const QString code = view.topLevelItem(0)->text(1).mid(7).chopped(1);  // FAILED(<code>)
    EXPECT_TRUE(pane.FieldText("error").startsWith(code + ": ")) << pane.FieldText("error").toStdString();
    EXPECT_GT(pane.FieldText("error").size(), code.size() + 2);
    EXPECT_EQ(pane.FieldText("connections"), "0");
    EXPECT_EQ(pane.FieldText("saveFolder"), QString::fromStdString((folder / "out").string()));
    frame.close();
}

}  // namespace
}  // namespace orv
