// A download killed before the first save of its state file leaves NAME.tmp and no NAME.cfg.
// Its next start removes that file when it is the task's own, so the engine takes NAME again
// instead of "(1)NAME" beside a .tmp that nothing would ever claim.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "FakeEngine.h"
#include "TestFiles.h"
#include "Utf16.h"
#include "model/ArchiveFile.h"
#include "model/TasksArchive.h"
#include "model/TasksManager.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class OrphanTempFileTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(save); }
    // A task of the tasks file that had started as save/NAME and was never saved since.
    TSavedUrlTask Started(const std::u16string& name = u"file.bin") const {
        TSavedUrlTask task;
        task.nState = DL_STATE_STOPPED;
        task.createParameter.strUrl = u"http://127.0.0.1/file.bin";
        task.createParameter.strSavePath = save.u16string();
        const std::u16string base = save.u16string() + u"/" + name;
        task.downloadInfo = {0, name, base + u".tmp", base + u".cfg", 1000, 0};
        return task;
    }
    bool Exists(const fs::path& path) const {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }

    test::CTempFolder folder;
    fs::path save = folder / "save";
    fs::path temp = save / "file.bin.tmp";
    test::CFakeEngine engine;
};

struct TOrphanCase {
    const char* what;
    std::function<void(const fs::path& save, TSavedUrlTask& task)> prepare;
    bool removed;
};

TEST_F(OrphanTempFileTest, OnlyTheTasksOwnRegularTmpWithoutAStateFileIsRemoved) {
    auto plain = [](const fs::path& save, TSavedUrlTask&) {
        test::WriteRaw(save / "file.bin.tmp", "partial");
    };
    const TOrphanCase cases[] = {
        {"the task's own .tmp, no .cfg", plain, true},
        {"the save folder written with a trailing slash",
         [&](const fs::path& save, TSavedUrlTask& task) {
             plain(save, task);
             task.createParameter.strSavePath += u"/";
         },
         true},
        {"no state file path recorded",
         [&](const fs::path& save, TSavedUrlTask& task) {
             plain(save, task);
             task.downloadInfo.strStateFilePath.clear();
         },
         true},
        {"a .cfg beside it (resumed from it instead)",
         [&](const fs::path& save, TSavedUrlTask& task) {
             plain(save, task);
             test::WriteRaw(save / "file.bin.cfg", "state");
         },
         false},
        {"a dangling link at the .cfg",
         [&](const fs::path& save, TSavedUrlTask& task) {
             plain(save, task);
             fs::create_symlink(save / "gone", save / "file.bin.cfg");
         },
         false},
        {"a link at the .tmp",
         [](const fs::path& save, TSavedUrlTask&) {
             test::WriteRaw(save / "target", "someone's file");
             fs::create_symlink(save / "target", save / "file.bin.tmp");
         },
         false},
        {"a folder at the .tmp",
         [](const fs::path& save, TSavedUrlTask&) { fs::create_directory(save / "file.bin.tmp"); },
         false},
        {"a FIFO at the .tmp",
         [](const fs::path& save, TSavedUrlTask&) {
             ::mkfifo((save / "file.bin.tmp").c_str(), 0600);
         },
         false},
        {"the recorded data file is elsewhere",
         [&](const fs::path& save, TSavedUrlTask& task) {
             plain(save, task);
             task.downloadInfo.strTempFilePath = save.parent_path().u16string() + u"/file.bin.tmp";
         },
         false},
        {"the recorded data file has another name",
         [&](const fs::path& save, TSavedUrlTask& task) {
             plain(save, task);
             task.downloadInfo.strFileName = u"other.bin";
         },
         false},
        {"the recorded state file is elsewhere",
         [&](const fs::path& save, TSavedUrlTask& task) {
             plain(save, task);
             task.downloadInfo.strStateFilePath = u"/elsewhere/file.bin.cfg";
         },
         false},
        {"never started: no name",
         [&](const fs::path& save, TSavedUrlTask& task) {
             plain(save, task);
             task.downloadInfo = {};
         },
         false},
        {"a relative save folder",
         [&](const fs::path& save, TSavedUrlTask& task) {
             plain(save, task);
             task.createParameter.strSavePath = u"save";
         },
         false},
        {"a name that climbs out",
         [&](const fs::path& save, TSavedUrlTask& task) {
             plain(save, task);
             task.downloadInfo.strFileName = u"../save/file.bin";
         },
         false},
    };
    for (const TOrphanCase& item : cases) {
        SCOPED_TRACE(item.what);
        fs::remove_all(save);
        fs::create_directories(save);
        TSavedUrlTask saved = Started();
        item.prepare(save, saved);
        const bool wasThere = Exists(temp);
        ASSERT_TRUE(wasThere);
        engine.calls.clear();
        CUrlTask task(engine, saved);
        task.Start();
        EXPECT_EQ(Exists(temp), !item.removed);
        if (fs::exists(save / "target")) {
            EXPECT_TRUE(fs::is_regular_file(save / "target"));
        }
        // Started afresh either way unless a state file is there to resume from.
        const bool resumed = std::find(engine.calls.begin(), engine.calls.end(),
                                       "CreateTaskFromStateFile(" +
                                           NarrowFromWide(saved.downloadInfo.strStateFilePath) +
                                           ")") != engine.calls.end();
        EXPECT_EQ(resumed, fs::is_regular_file(save / "file.bin.cfg"));
    }
}

// A running download, in any process, locks its data file from its first byte: such a file
// is no orphan, even without a state file yet. A file at NAME.cfg.new may be anyone's (the
// engine itself tells its own leftover save from others), so it stays where it is.
TEST_F(OrphanTempFileTest, ALockedDataFileIsKeptAndAFileAtTheSaveSiblingsNameStays) {
    test::WriteRaw(temp, "being written");
    const int holder = ::open(temp.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &whole), 0);
    const TSavedUrlTask saved = Started();
    EXPECT_FALSE(RemoveOrphanTempFile(saved.createParameter, saved.downloadInfo));
    EXPECT_TRUE(Exists(temp));
    ::close(holder);

    test::WriteRaw(save / "file.bin.cfg.new", "the user's own notes");
    CUrlTask task(engine, saved);
    task.Start();
    EXPECT_FALSE(Exists(temp));
    EXPECT_EQ(test::ReadAll(save / "file.bin.cfg.new"), "the user's own notes");
}

// Another download of the list that runs with that very data file (its state file not yet
// saved) keeps it: only a file that nothing uses is an orphan.
TEST_F(OrphanTempFileTest, ADataFileInUseByAnotherRunningTaskIsKept) {
    const fs::path tasksFile = folder / "OrvanthTasks.dat";
    {
        CUrlTask stopped(engine, Started());
        ASSERT_TRUE(WriteArchiveFile(tasksFile, EncodeTasksArchive({&stopped})));
    }
    TasksManager manager(engine, tasksFile);
    ASSERT_TRUE(manager.Load());
    CTask* loaded = manager.Tasks().front();
    // A second task of the same download runs, its data file at that very name.
    engine.fileName = u"file.bin";
    engine.tempFilePath = temp.u16string();
    engine.stateFilePath = (save / "file.bin.cfg").u16string();
    CUrlTask* running = manager.AddUrlTask(Started().createParameter);
    running->Start();
    engine.stateOf["T1"] = DL_STATE_RUNNING;
    test::WriteRaw(temp, "being written");

    loaded->Start();
    EXPECT_TRUE(Exists(temp));
    engine.stateOf["T1"] = DL_STATE_STOPPED;
    engine.stateOf["T2"] = DL_STATE_STOPPED;
    loaded->Start();  // the other one has stopped: an orphan now
    EXPECT_FALSE(Exists(temp));
}

}  // namespace
}  // namespace orv
