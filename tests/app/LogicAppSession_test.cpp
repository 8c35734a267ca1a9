/*
 * Tests the application session over a fake engine that records every call made to it. The tests
 * cover the options, settings and tasks files; task creation and the download queue's limit and
 * order; which downloads come back at the next start; damaged files moved aside with a notice; and
 * a data folder that must not be written. Helpers encode tasks files the way the program writes
 * them and snapshot a folder's bytes and inodes, so a test can prove a file was kept or never
 * rewritten. Many tests open a second session on a fresh engine over the same folder to see what a
 * restart reads.
 */
#include "logic/AppSession.h"
#include "model/UrlTask.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "FakeEngine.h"
#include "TestFiles.h"
#include "logic/OptionPages.h"
#include "logic/ResumeRecord.h"
#include "model/ArchiveFile.h"
#include "model/ArchiveStream.h"
#include "model/TasksArchive.h"
#include "orvanth.h"

namespace orv {
namespace {

class AppSessionTest : public ::testing::Test {
protected:
    // Set-up fails the test when the data and Config folders cannot be made.
    void SetUp() override { ASSERT_TRUE(CAppSession::PrepareFolders(folder.Path())); }

    std::string ReadFile(const std::filesystem::path& file) {
        std::string content;
        ReadWholeFile(file, content);
        return content;
    }
    // Counts the recorded engine calls that begin with prefix. rfind(prefix, 0) == 0 is a
    // starts-with test, so "StartTask(" matches every StartTask call, whatever task it names.
    int CallCount(const std::string& prefix) {
        return static_cast<int>(std::count_if(
            engine.calls.begin(), engine.calls.end(),
            [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
    }

    test::CTempFolder folder;
    test::CFakeEngine engine;
};

namespace fs = std::filesystem;

// Does the same count as CallCount, but for any engine, for tests that build their own engines.
int Count(const test::CFakeEngine& engine, const std::string& prefix) {
    return static_cast<int>(std::count_if(
        engine.calls.begin(), engine.calls.end(),
        [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

std::string Bytes(const fs::path& file) {
    std::string content;
    ReadWholeFile(file, content);
    return content;
}

// Every file under the folder with its bytes and inode: a file written again (atomically, so
// under a new inode) or a new file shows.
std::map<std::string, std::pair<std::string, ino_t>> Snapshot(const fs::path& folder) {
    // lstat reports a symbolic link itself rather than its target. Directories are recorded with
    // empty bytes but with their inode, so a folder made or replaced also shows as a change.
    std::map<std::string, std::pair<std::string, ino_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        files[entry.path().string()] = {entry.is_regular_file() ? Bytes(entry.path()) : "",
                                        info.st_ino};
    }
    return files;
}

// A tasks file as the program writes it, of tasks in the given states with names and paths.
std::string TasksFileOf(const std::vector<int32_t>& states, const fs::path& saveFolder) {
    test::CFakeEngine engine;
    std::list<CTask*> tasks;
    // owned keeps the tasks alive until they are encoded; tasks holds the same objects in list
    // order, which is the order the encoder writes.
    std::vector<std::unique_ptr<CUrlTask>> owned;
    for (size_t i = 0; i < states.size(); ++i) {
        TSavedUrlTask saved;
        saved.nState = states[i];
        // Task i is named f<i>.bin, for example f0.bin and f1.bin, and its URL, temporary file and
        // config file are derived from that name.
        const std::u16string name = u"f" + WideFromNarrow(std::to_string(i)) + u".bin";
        const std::u16string base = saveFolder.u16string() + u"/" + name;
        saved.createParameter.strUrl = u"http://127.0.0.1/" + name;
        saved.createParameter.strSavePath = saveFolder.u16string();
        // Only a failed task carries a nonzero error code. The last two numbers are the same for
        // every task, so two files built here differ only in their tasks' states and count.
        saved.downloadInfo = {states[i] == DL_STATE_FAILED ? 10001003 : 0, name,
                              base + u".tmp", base + u".cfg", 1000, 300};
        owned.push_back(std::make_unique<CUrlTask>(engine, saved));
        tasks.push_back(owned.back().get());
    }
    // ToDiskText turns the encoded archive into the exact bytes written to disk, so results can be
    // compared byte for byte with what a session saves.
    return ToDiskText(EncodeTasksArchive(tasks));
}

// A download the user left in some state when the program ended, and whether the next start
// brings it back (started, or waiting for a place).
struct TLeftCase {
    const char* what;
    bool resumeAtStart;
    // Runs after the download is created and before the session closes, to leave it in the case's
    // state.
    std::function<void(CAppSession&, test::CFakeEngine&, CTask*)> leave;
    bool resumed;
};

TEST_F(AppSessionTest, OnlyDownloadsRunningOrWaitingAtTheEndResume) {
    const TLeftCase cases[] = {
        {"running", true, [](CAppSession&, test::CFakeEngine&, CTask*) {}, true},
        {"running, resuming off", false, [](CAppSession&, test::CFakeEngine&, CTask*) {}, false},
        {"stopped by the user", true,
         [](CAppSession& session, test::CFakeEngine& engine, CTask* task) {
             session.StopTasks({task});
             // The stop is asked for, and the engine then reports the task stopped.
             engine.state = DL_STATE_STOPPED;
         },
         false},
        {"asked to stop, still winding down at the end", true,
         [](CAppSession& session, test::CFakeEngine&, CTask* task) { session.StopTasks({task}); },
         false},
        {"stopped, then started again", true,
         [](CAppSession& session, test::CFakeEngine& engine, CTask* task) {
             session.StopTasks({task});
             engine.state = DL_STATE_STOPPED;
             // Saving between the stop and the new start records the stop first, so the test
             // checks that the later start replaces it.
             session.SaveTasks();
             session.StartTasks({task});
             engine.state = DL_STATE_RUNNING;
         },
         true},
        {"failed", true,
         [](CAppSession&, test::CFakeEngine& engine, CTask*) { engine.state = DL_STATE_FAILED; },
         false},
        {"completed", true,
         [](CAppSession&, test::CFakeEngine& engine, CTask*) {
             engine.state = DL_STATE_COMPLETED;
         },
         false},
        {"waiting for a place", true,
         [](CAppSession& session, test::CFakeEngine& engine, CTask* task) {
             session.StopTasks({task});
             // The left task's engine task reports stopped, so after the limit drops to one only
             // the other task holds the place.
             engine.stateOf["T1"] = DL_STATE_STOPPED;
             session.ConfirmQueueSettings({1, true});
             TCreateTaskForm form = NewCreateTaskForm(u"/elsewhere");
             form.strUrl = u"http://127.0.0.1/other.bin";
             session.CreateTask(form);  // runs, and takes the only place
             session.StartTasks({task});
             ASSERT_TRUE(session.Queue().IsQueued(task));
         },
         true},
    };
    for (const TLeftCase& item : cases) {
        SCOPED_TRACE(item.what);
        test::CTempFolder data;
        CAppSession::PrepareFolders(data.Path());
        test::CFakeEngine first;
        // By default the engine reports every task running, so a created task runs at once.
        first.state = DL_STATE_RUNNING;
        {
            CAppSession session(first, data.Path());
            session.Open();
            // A limit of three lets the created download start at once; only resuming at start
            // changes between cases.
            session.ConfirmQueueSettings({3, item.resumeAtStart});
            TCreateTaskForm form = NewCreateTaskForm(data.Path().u16string());
            form.strUrl = u"http://127.0.0.1/left.bin";
            CTask* task = session.CreateTask(form);
            item.leave(session, first, task);
            // The session closes inside the block, so its files are final before the next session
            // opens them.
            session.Close();
        }
        test::CFakeEngine second;
        // A fresh engine over the same folder stands for the next start of the program.
        CAppSession next(second, data.Path());
        next.Open();
        const CTask* left = nullptr;
        for (CTask* task : next.Manager().Tasks())
            if (static_cast<CUrlTask*>(task)->CreateParameter().strUrl ==
                u"http://127.0.0.1/left.bin")
                left = task;
        ASSERT_NE(left, nullptr);
        // Counting as started needs both a StartTask call on the new engine and an engine task
        // held by the left task.
        const bool started =
            Count(second, "StartTask(") > 0 &&
            static_cast<const CUrlTask*>(left)->HasEngineTask();
        // Either started or waiting in the line counts as brought back.
        EXPECT_EQ(started || next.Queue().IsQueued(const_cast<CTask*>(left)), item.resumed);
        // A cleanly written tasks file gives no startup notice.
        EXPECT_TRUE(next.StartupNotice().empty());
    }
}

// A crash ends the program without Close: the record saved last decides. It is saved with
// the tasks once a second, and at once when the user stops a download.
TEST_F(AppSessionTest, AfterACrashTheLastSavedRecordDecides) {
    for (bool stoppedBeforeTheCrash : {false, true}) {
        SCOPED_TRACE(stoppedBeforeTheCrash);
        test::CTempFolder data;
        test::CTempFolder crashed;  // the files as the crash left them
        CAppSession::PrepareFolders(data.Path());
        CAppSession::PrepareFolders(crashed.Path());
        test::CFakeEngine first;
        first.state = DL_STATE_RUNNING;
        CAppSession session(first, data.Path());
        session.Open();
        CTask* task = session.CreateTask(NewCreateTaskForm(data.Path().u16string()));
        session.SaveTasks();  // the one-second save
        if (stoppedBeforeTheCrash)
            session.StopTasks({task});
        // The two files are copied while the session is still open, which gives the files a crash
        // would leave, since no Close has run on them.
        for (const char* file : {"OrvanthTasks.dat", "Config/OrvanthSettings.ini"})
            fs::copy_file(data / file, crashed / file);

        test::CFakeEngine second;
        CAppSession next(second, crashed.Path());
        next.Open();
        ASSERT_EQ(next.Manager().Tasks().size(), 1u);
        // Without the stop, the last saved record says running and the next open starts the
        // download once. The stop is saved at once, so then nothing starts.
        EXPECT_EQ(Count(second, "StartTask("), stoppedBeforeTheCrash ? 0 : 1);
    }
}

// Stopped and failed tasks come back as they were left: nothing downloads, and the tasks
// file is not written at all, however often the window saves.
TEST_F(AppSessionTest, StoppedAndFailedTasksStayAsTheyWereAndTheFileIsNotWritten) {
    // Four tasks: stopped, failed, stopped and completed, none of which should run at start.
    const std::string disk = TasksFileOf(
        {DL_STATE_STOPPED, DL_STATE_FAILED, DL_STATE_STOPPED, DL_STATE_COMPLETED}, folder.Path());
    // The result must be the same with no settings and with resuming at start turned on.
    for (const char* settings : {"", "queue.resumeAtStart=1\n"}) {
        SCOPED_TRACE(settings);
        test::WriteRaw(folder / "OrvanthTasks.dat", disk);
        test::WriteRaw(folder / "Config" / "OrvanthSettings.ini", settings);
        struct stat before {};
        // The inode is taken so that an atomic rewrite with equal bytes would still show as a new
        // file.
        ASSERT_EQ(::stat((folder / "OrvanthTasks.dat").c_str(), &before), 0);
        test::CFakeEngine fresh;
        {
            CAppSession session(fresh, folder.Path());
            session.Open();
            EXPECT_EQ(session.Manager().Tasks().size(), 4u);
            // Dispatching the queue would start any waiting download; none is waiting.
            session.DispatchQueue();
            session.SaveTasks();
            session.SaveTasks();
            session.Close();
        }
        EXPECT_EQ(Count(fresh, "StartTask("), 0);
        EXPECT_EQ(Count(fresh, "CreateTask"), 0);
        EXPECT_EQ(Bytes(folder / "OrvanthTasks.dat"), disk);
        struct stat after {};
        ASSERT_EQ(::stat((folder / "OrvanthTasks.dat").c_str(), &after), 0);
        // Equal bytes and the same inode together show the tasks file was never replaced.
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

// A damaged tasks file: the tasks read before the damage are kept and saved, the damaged
// file is moved aside byte for byte (never over an earlier copy), and the user is told once.
TEST_F(AppSessionTest, ADamagedTasksFileIsMovedAsideAndWhatWasReadIsKept) {
    const std::string good = TasksFileOf({DL_STATE_STOPPED, DL_STATE_FAILED, DL_STATE_STOPPED},
                                         folder.Path());
    std::string garbledThird = good;
    // The class number of the third task (i16 1) becomes 7: the list ends after two.
    const std::string second = TasksFileOf({DL_STATE_STOPPED, DL_STATE_FAILED}, folder.Path());
    // second.size() is the length of a file that holds only the first two tasks, which is where
    // the third task starts in the three-task file.
    const size_t third = second.size();
    // The bytes found there must be the third task's class number, or the byte changed next would
    // be the wrong one.
    ASSERT_EQ(garbledThird.substr(third, 2), std::string("\x01\x00", 2));
    garbledThird[third] = 7;
    std::string garbledHeader = good;
    // Overwriting one byte inside the header makes the header itself unreadable, so no task is
    // kept.
    garbledHeader[4] = 'S';
    struct TCase {
        const char* what;
        std::string disk;
        size_t kept;
        bool earlierCopy;  // a ".damaged" of an earlier start is there
    };
    // kept is how many whole tasks lie before the damage. For example, cutting 10 bytes before the
    // third task breaks the second, so one is kept, while cutting only the last byte breaks the
    // third, so two are kept.
    const TCase cases[] = {
        {"empty", "", 0, false},
        {"cut in the header", good.substr(0, 20), 0, false},
        {"cut in the second task", good.substr(0, third - 10), 1, false},
        {"cut before the third task", good.substr(0, third), 2, false},
        {"cut in the last byte", good.substr(0, good.size() - 1), 2, false},
        {"garbled header", garbledHeader, 0, false},
        {"garbled third task", garbledThird, 2, false},
        {"garbled, with an earlier copy", garbledThird, 2, true},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.what);
        test::CTempFolder data;
        CAppSession::PrepareFolders(data.Path());
        const fs::path tasksFile = data / "OrvanthTasks.dat";
        test::WriteRaw(tasksFile, item.disk);
        fs::path aside = data / "OrvanthTasks.dat.damaged";
        // The earlier copy takes the plain .damaged name, so the move must go to .damaged.1
        // instead of over it.
        if (item.earlierCopy) {
            test::WriteRaw(aside, "an earlier copy");
            aside = data / "OrvanthTasks.dat.damaged.1";
        }
        test::CFakeEngine first;
        {
            CAppSession session(first, data.Path());
            session.Open();
            EXPECT_EQ(session.Manager().Tasks().size(), item.kept);
            const std::u16string notice = session.StartupNotice();
            EXPECT_NE(notice.find(u"could not be read completely"), std::u16string::npos);
            // The notice must name the path the damaged file was moved to.
            EXPECT_NE(notice.find(aside.u16string()), std::u16string::npos) << NarrowFromWide(notice);
            // Moved before anything could be saved over it, and the list read saved at once.
            EXPECT_EQ(Bytes(aside), item.disk);
            const std::vector<int32_t> states = {DL_STATE_STOPPED, DL_STATE_FAILED,
                                                 DL_STATE_STOPPED};
            // The tasks file is rewritten at once with just the kept tasks, equal to a fresh
            // encoding of the first kept states; with none kept, that is an empty list.
            EXPECT_EQ(Bytes(tasksFile),
                      TasksFileOf({states.begin(), states.begin() + static_cast<long>(item.kept)},
                                  folder.Path()));
            session.Close();
        }
        if (item.earlierCopy) {
            // The earlier copy is left as it was.
            EXPECT_EQ(Bytes(data / "OrvanthTasks.dat.damaged"), "an earlier copy");
        }
        test::CFakeEngine second;  // the next start has nothing to say
        CAppSession next(second, data.Path());
        next.Open();
        EXPECT_EQ(next.Manager().Tasks().size(), item.kept);
        EXPECT_TRUE(next.StartupNotice().empty());
        // The rewritten file reads back whole.
        EXPECT_EQ(next.Manager().LastLoad(), TasksManager::TLoadOutcome::Whole);
    }
}

TEST_F(AppSessionTest, PrepareFoldersMakesTheDataAndConfigFolders) {
    const auto nested = folder / "a" / "b";
    // Both missing levels are made here, unlike CreateTask, which makes only one.
    EXPECT_TRUE(CAppSession::PrepareFolders(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested / "Config"));
}

TEST_F(AppSessionTest, OpenWithoutConfigFileAppliesNothing) {
    CAppSession session(engine, folder.Path());
    session.Open();
    // Without a config file, Initialize is the only engine call and the options stay at their
    // defaults.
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
    // A maximum speed of 100 reaches the engine as 102400, that is 100 × 1024.
    EXPECT_EQ(CallCount("SetSpeedLimit(102400)"), 1);
    EXPECT_EQ(CallCount("SetFtpPassword(anonpw1@)"), 1);
    // The config file holds the disk text of the encoded options, and the next session reads it
    // back.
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
    // Read takes the page's four field texts and returns how many it read; all four must be
    // accepted.
    ASSERT_EQ(download.Read({u"9", u"512", u"1", u"1"}), TDownloadPageMembers::FieldCount);
    download.WriteBack(copy);
    // The 512 entered comes back as 524288, that is 512 × 1024.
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
    // The second task is still created, although its folder was not made, and it goes to the front
    // of the list.
    EXPECT_EQ(session.Manager().Tasks().front(), second);
    EXPECT_EQ(session.Manager().Tasks().back(), first);
}

// New tasks go to the top of the list, but wait their turn first in, first out; Start Now
// runs a waiting one beyond the limit, and the others keep their places.
TEST_F(AppSessionTest, WaitingTasksStartFirstInFirstOutAndStartNowSkipsTheLine) {
    CAppSession session(engine, folder.Path());
    session.Open();
    // The limit is two, with resuming at start on.
    session.ConfirmQueueSettings({2, true});
    engine.state = DL_STATE_RUNNING;
    std::vector<CTask*> added;
    for (char16_t letter : std::u16string(u"abcde")) {
        TCreateTaskForm form = NewCreateTaskForm(folder.Path().u16string());
        form.strUrl = u"http://127.0.0.1/" + std::u16string(1, letter);
        added.push_back(session.CreateTask(form));
    }
    // a and b start; c, d and e wait in the order they were created.
    EXPECT_EQ(CallCount("StartTask("), 2);
    EXPECT_EQ(session.Queue().Line(), (std::vector<CTask*>{added[2], added[3], added[4]}));
    session.StartTasksNow({added[4]});
    // Starting e now takes it out of the line, and c and d keep their places.
    EXPECT_EQ(CallCount("StartTask("), 3);  // beyond the limit of two
    EXPECT_EQ(session.Queue().Line(), (std::vector<CTask*>{added[2], added[3]}));
    session.DispatchQueue();
    EXPECT_EQ(CallCount("StartTask("), 3);  // three run: nothing more starts
    // With the first two engine tasks completed, only e runs, so one place is free for the head of
    // the line.
    engine.stateOf["T1"] = DL_STATE_COMPLETED;
    engine.stateOf["T2"] = DL_STATE_COMPLETED;
    session.DispatchQueue();
    EXPECT_EQ(CallCount("StartTask("), 4);  // "c": two run again
    EXPECT_EQ(session.Queue().Line(), (std::vector<CTask*>{added[3]}));
}

// At the next start the downloads that were waiting wait in the same order.
TEST_F(AppSessionTest, TheLineKeepsItsOrderAcrossARestart) {
    engine.state = DL_STATE_RUNNING;
    {
        CAppSession session(engine, folder.Path());
        session.Open();
        // With a limit of one, a runs and b, c and d wait.
        session.ConfirmQueueSettings({1, true});
        std::vector<CTask*> added;
        for (char16_t letter : std::u16string(u"abcd")) {
            TCreateTaskForm form = NewCreateTaskForm(folder.Path().u16string());
            form.strUrl = u"http://127.0.0.1/" + std::u16string(1, letter);
            added.push_back(session.CreateTask(form));
        }
        session.MoveTasks({added[3]}, CDownloadQueue::TMove::Top);  // d, b, c wait
        session.SaveTasks();
        session.Close();
    }
    engine.state = DL_STATE_STOPPED;
    CAppSession session(engine, folder.Path());
    session.Open();  // "a" starts again; d, b and c wait in that order
    std::u16string line;
    for (CTask* task : session.Queue().Line())
        line += static_cast<CUrlTask*>(task)->CreateParameter().strUrl.back();
    EXPECT_EQ(line, u"dbc");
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
    // Deletes every task with the default delete choice.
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
    // The calls are cleared so only those made by Close are compared.
    engine.calls.clear();
    session.Close();
    // The second Close adds no calls, so the whole shutdown runs only once.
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
    // The queue settings go to the settings file, never to the options file.
    session.ConfirmQueueSettings({25, false});  // above the range: kept at 20
    EXPECT_EQ(session.Queue().Limit(), 20);
    // The other key keeps its place, and the queue keys follow it.
    EXPECT_EQ(ReadFile(session.SettingsFile()),
              "other.key=kept\nqueue.maxDownloads=20\nqueue.resumeAtStart=0\n");
    EXPECT_FALSE(std::filesystem::exists(session.ConfigFile()));
    session.Settings().Set("other.key", "changed");
    EXPECT_TRUE(session.SaveSettings());
    CAppSession reopened(engine, folder.Path());
    reopened.Open();
    // The limit as it was kept, 20, is what the next session reads.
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

TEST_F(AppSessionTest, ADamagedOptionsFileIsMovedAsideAndSaidOnce) {
    TOption saved;
    saved.nMaxSpeed = 77;
    saved.strUserAgent = u"agent";
    const std::string good = ToDiskText(EncodeOption(saved));
    // The cases are an empty file, a file cut at 40 bytes, a file missing its last three bytes,
    // and text that is no archive at all.
    const std::string cases[] = {"", good.substr(0, 40), good.substr(0, good.size() - 3),
                                 "garbage that is no archive"};
    for (const std::string& disk : cases) {
        SCOPED_TRACE(disk.size());
        test::CTempFolder data;
        CAppSession::PrepareFolders(data.Path());
        const fs::path config = data / "Config" / "OrvanthConfig.cfg";
        test::WriteRaw(config, disk);
        {
            test::CFakeEngine first;
            CAppSession session(first, data.Path());
            session.Open();
            const fs::path aside = data / "Config" / "OrvanthConfig.cfg.damaged";
            EXPECT_EQ(Bytes(aside), disk);
            // The damaged file is moved rather than copied, so the original path is free.
            EXPECT_FALSE(fs::exists(config));
            const std::u16string notice = session.StartupNotice();
            EXPECT_NE(notice.find(config.u16string()), std::u16string::npos);
            EXPECT_NE(notice.find(aside.u16string()), std::u16string::npos);
            EXPECT_EQ(Count(first, "SetSpeedLimit("), 0);  // nothing of it is applied
            session.ConfirmOptions(saved);  // saved again, beside the copy
            // The options are saved to the original path again, next to the moved copy.
            EXPECT_EQ(Bytes(config), good);
        }
        test::CFakeEngine second;
        CAppSession next(second, data.Path());
        next.Open();
        // The next start finds a good file, so there is nothing to report.
        EXPECT_TRUE(next.StartupNotice().empty());
        EXPECT_EQ(next.Options(), saved);
    }
}

// A data folder that cannot be written: the saved tasks are there to see and use, the user
// is told, and no file in the data folder is written, whatever is done.
TEST_F(AppSessionTest, AReadOnlySessionShowsTheTasksAndWritesNothing) {
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        test::CTempFolder data;
        CAppSession::PrepareFolders(data.Path());
        const std::string disk =
            TasksFileOf({DL_STATE_STOPPED, DL_STATE_COMPLETED}, folder.Path());
        // In the damaged case the last byte is cut, so only the first task can be read.
        test::WriteRaw(data / "OrvanthTasks.dat", damaged ? disk.substr(0, disk.size() - 1) : disk);
        test::WriteRaw(data / "Config" / "OrvanthConfig.cfg", ToDiskText(EncodeOption({})));
        test::WriteRaw(data / "Config" / "OrvanthSettings.ini", "queue.resumeAtStart=1\n");
        // A snapshot of every file's bytes and inode before the session opens, to compare with the
        // folder after it closes.
        const auto before = Snapshot(data.Path());
        test::CFakeEngine readOnly;
        readOnly.state = DL_STATE_RUNNING;
        {
            // The session is opened with read-only access to the data folder.
            CAppSession session(readOnly, data.Path(), TDataAccess::ReadOnly);
            session.Open();
            EXPECT_TRUE(session.IsReadOnly());
            EXPECT_EQ(session.Manager().Tasks().size(), damaged ? 1u : 2u);
            const std::u16string notice = session.StartupNotice();
            EXPECT_NE(notice.find(u"cannot be written"), std::u16string::npos);
            EXPECT_EQ(notice.find(u"could not be read completely") != std::u16string::npos,
                      damaged);
            // The steps from here to Close each change tasks, options or settings, and each would
            // write a file in a writable session.
            session.StartTasks({session.Manager().Tasks().front()});
            session.CreateTask(NewCreateTaskForm(folder.Path().u16string()));
            session.SaveTasks();
            TOption option;
            option.nMaxSpeed = 5;
            session.ConfirmOptions(option);
            session.ConfirmQueueSettings({7, false});
            session.Settings().Set("window.maximized", "1");
            // Saving settings reports failure instead of writing.
            EXPECT_FALSE(session.SaveSettings());
            session.StopTasks({session.Manager().Tasks().front()});
            session.Close();
        }
        // No file in the data folder has new bytes or a new inode, and no file has been added.
        EXPECT_EQ(Snapshot(data.Path()), before);
        // The two starts are the task started by hand and the one created.
        EXPECT_EQ(Count(readOnly, "StartTask("), 2);  // the downloads themselves run
    }
}

}  // namespace
}  // namespace orv
