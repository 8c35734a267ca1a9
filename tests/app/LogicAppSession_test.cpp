#include "logic/AppSession.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "FakeEngine.h"
#include "TestFiles.h"
#include "logic/OptionPages.h"
#include "model/ArchiveFile.h"
#include "model/ArchiveStream.h"
#include "orvanth.h"

namespace orv {
namespace {

class AppSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CAppSession::PrepareFolders(folder.Path())); }

    std::string ReadFile(const std::filesystem::path& file) {
        std::string content;
        ReadWholeFile(file, content);
        return content;
    }
    int CallCount(const std::string& prefix) {
        return static_cast<int>(std::count_if(
            engine.calls.begin(), engine.calls.end(),
            [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
    }

    test::CTempFolder folder;
    test::CFakeEngine engine;
};

TEST_F(AppSessionTest, PrepareFoldersMakesTheDataAndConfigFolders) {
    const auto nested = folder / "a" / "b";
    EXPECT_TRUE(CAppSession::PrepareFolders(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested / "Config"));
}

TEST_F(AppSessionTest, OpenWithoutConfigFileAppliesNothing) {
    CAppSession session(engine, folder.Path());
    session.Open();
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"Initialize()"}));
    EXPECT_EQ(session.Options(), TOption{});
}

TEST_F(AppSessionTest, ConfirmedOptionsAreReplacedAppliedAndSaved) {
    CAppSession session(engine, folder.Path());
    session.Open();
    TOption option;
    option.nMaxSpeed = 100;
    session.ConfirmOptions(option);
    EXPECT_EQ(session.Options(), option);
    EXPECT_EQ(CallCount("SetSpeedLimit(102400)"), 1);
    EXPECT_EQ(CallCount("SetFtpPassword(anonpw1@)"), 1);
    EXPECT_EQ(ReadFile(session.ConfigFile()), ToDiskText(EncodeOption(option)));

    test::CFakeEngine second;  // the next start applies the saved options
    CAppSession reopened(second, folder.Path());
    reopened.Open();
    EXPECT_EQ(reopened.Options(), option);
    EXPECT_NE(std::find(second.calls.begin(), second.calls.end(), "SetSpeedLimit(102400)"),
              second.calls.end());
}

TEST_F(AppSessionTest, PagesLeftWithNewValuesChangeNothingUntilConfirmed) {
    CAppSession session(engine, folder.Path());
    session.Open();
    session.ConfirmOptions(TOption{});
    const std::string before = ReadFile(session.ConfigFile());
    TOption copy = session.Options();  // what a sheet works on
    TDownloadPageMembers download = TDownloadPageMembers::From(copy);
    ASSERT_EQ(download.Read({u"9", u"512", u"1", u"1"}), TDownloadPageMembers::FieldCount);
    download.WriteBack(copy);
    EXPECT_EQ(copy.nBufferSize, 524288);
    // Cancelled: the copy is dropped.
    EXPECT_EQ(session.Options(), TOption{});
    EXPECT_EQ(ReadFile(session.ConfigFile()), before);
}

TEST_F(AppSessionTest, CreateTaskMakesOneFolderLevelAndStartsTheTaskAtTheFront) {
    CAppSession session(engine, folder.Path());
    session.Open();
    TCreateTaskForm form = NewCreateTaskForm((folder / "new").u16string());
    form.strUrl = u"http://127.0.0.1/a";
    CTask* first = session.CreateTask(form);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "new"));
    EXPECT_EQ(CallCount("StartTask("), 1);

    form.strSavePath = (folder / "x" / "y").u16string();  // two missing levels: not made
    CTask* second = session.CreateTask(form);
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
    EXPECT_EQ(session.Manager().Tasks().front(), second);
    EXPECT_EQ(session.Manager().Tasks().back(), first);
}

TEST_F(AppSessionTest, DeletingAllTasksSavesAnEmptyList) {
    CAppSession session(engine, folder.Path());
    session.Open();
    TCreateTaskForm form = NewCreateTaskForm(folder.Path().u16string());
    session.CreateTask(form);
    session.CreateTask(form);
    session.SaveTasks();
    const std::vector<CTask*> all(session.Manager().Tasks().begin(),
                                  session.Manager().Tasks().end());
    session.DeleteTasks(all, TDeleteChoice{});
    session.SaveTasks();
    EXPECT_TRUE(session.Manager().Tasks().empty());
    const std::string disk = ReadFile(session.Manager().TasksFile());
    EXPECT_EQ(disk.size(), 47u);  // header and an empty list (no byte 0x0A in it)
}

TEST_F(AppSessionTest, CloseSavesStopsWaitsSavesAgainAndCleansUpOnce) {
    CAppSession session(engine, folder.Path());
    session.Open();
    session.CreateTask(NewCreateTaskForm(folder.Path().u16string()));
    engine.calls.clear();
    session.Close();
    session.Close();
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"StopAllTasks()", "WaitAllTasks()",
                                                      "StopTask(T1)", "DeleteTask(T1)",
                                                      "Cleanup()"}));
    EXPECT_FALSE(session.IsOpen());
    CAppSession reopened(engine, folder.Path());
    reopened.Open();
    EXPECT_EQ(reopened.Manager().Tasks().size(), 1u);  // saved on the way out
}

TEST_F(AppSessionTest, QueueSettingsAreKeptBesideOtherSettingsAndNotInTheOptionsFile) {
    test::WriteRaw(folder / "Config" / "OrvanthSettings.ini", "other.key=kept\n");
    CAppSession session(engine, folder.Path());
    session.Open();
    EXPECT_EQ(session.QueueSettings(), TQueueSettings{});
    session.ConfirmQueueSettings({25, false});  // above the range: kept at 20
    EXPECT_EQ(session.Queue().Limit(), 20);
    EXPECT_EQ(ReadFile(session.SettingsFile()),
              "other.key=kept\nqueue.maxDownloads=20\nqueue.resumeAtStart=0\n");
    EXPECT_FALSE(std::filesystem::exists(session.ConfigFile()));
    session.Settings().Set("other.key", "changed");
    EXPECT_TRUE(session.SaveSettings());
    CAppSession reopened(engine, folder.Path());
    reopened.Open();
    EXPECT_EQ(reopened.QueueSettings(), (TQueueSettings{20, false}));
    EXPECT_EQ(reopened.Settings().Get("other.key"), "changed");
}

TEST_F(AppSessionTest, ALimitOfOneQueuesTheSecondTaskUntilTheFirstEnds) {
    CAppSession session(engine, folder.Path());
    session.Open();
    session.ConfirmQueueSettings({1, true});
    engine.state = DL_STATE_RUNNING;  // a started task runs
    CTask* first = session.CreateTask(NewCreateTaskForm(folder.Path().u16string()));
    CTask* second = session.CreateTask(NewCreateTaskForm(folder.Path().u16string()));
    EXPECT_FALSE(session.Queue().IsQueued(first));
    EXPECT_TRUE(session.Queue().IsQueued(second));
    EXPECT_EQ(CallCount("StartTask("), 1);
    session.DeleteTasks({first}, TDeleteChoice{});  // deleting frees the place at once
    EXPECT_FALSE(session.Queue().IsQueued(second));
    EXPECT_EQ(CallCount("StartTask("), 2);
}

}  // namespace
}  // namespace orv
