/*
 * Tests the manager that keeps the ordered task list and writes it to and reads it from one file.
 * Each test runs a TasksManager over a fake engine, whose calls list shows what reached the
 * engine, with a file in a temporary folder removed afterwards. Saving is checked through the
 * file's mode, inode and the folder's entries. Loading is checked with truncated, garbage and
 * non-file inputs, through Load's result and, for non-files, LastLoad.
 */
#include "model/TasksManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FakeEngine.h"
#include "TestFiles.h"
#include "model/ArchiveFile.h"
#include "model/ArchiveStream.h"
#include "model/TasksArchive.h"
#include "orvanth.h"

namespace orv {
namespace {

using Calls = std::vector<std::string>;

class TasksManagerTest : public ::testing::Test {
protected:
    static TUrlTaskCreateParameter Parameter(std::u16string url) {
        TUrlTaskCreateParameter parameter;
        parameter.strUrl = std::move(url);
        return parameter;
    }
    std::vector<std::u16string> Urls(const TasksManager& manager) const {
        std::vector<std::u16string> urls;
        for (CTask* task : manager.Tasks())
            urls.push_back(static_cast<CUrlTask*>(task)->CreateParameter().strUrl);
        return urls;
    }

    test::CTempFolder m_folder;
    std::filesystem::path m_file = m_folder / "OrvanthTasks.dat";
    test::CFakeEngine m_engine;
    // Declaration order matters: m_manager is built from m_engine and m_file, which must be
    // initialised before it, and it is destroyed before them.
    TasksManager m_manager{m_engine, m_file};
};

TEST_F(TasksManagerTest, NewTasksGoToTheFront) {
    m_manager.AddUrlTask(Parameter(u"a"));
    CUrlTask* b = m_manager.AddUrlTask(Parameter(u"b"));
    // AddUrlTask puts each new task at the front, so the list reads newest first.
    EXPECT_EQ(m_manager.Tasks().front(), b);
    EXPECT_EQ(Urls(m_manager), (std::vector<std::u16string>{u"b", u"a"}));
}

TEST_F(TasksManagerTest, DeleteTaskIgnoresForeignPointers) {
    CUrlTask* a = m_manager.AddUrlTask(Parameter(u"a"));
    m_manager.AddUrlTask(Parameter(u"b"));
    CUrlTask stranger(m_engine, Parameter(u"x"));
    // Neither a task the manager does not hold nor null changes the list.
    m_manager.DeleteTask(&stranger);
    m_manager.DeleteTask(nullptr);
    EXPECT_EQ(m_manager.Tasks().size(), 2u);
    m_manager.DeleteTask(a);
    EXPECT_EQ(Urls(m_manager), (std::vector<std::u16string>{u"b"}));
}

TEST_F(TasksManagerTest, DeleteAllReleasesRunningTasks) {
    m_manager.AddUrlTask(Parameter(u"a"))->Start();
    m_manager.AddUrlTask(Parameter(u"b"));
    m_engine.calls.clear();
    m_manager.DeleteAll();
    EXPECT_TRUE(m_manager.Tasks().empty());
    // Only the started task has an engine task, T1, to stop and delete; the never-started one
    // causes no engine call.
    EXPECT_EQ(m_engine.calls, (Calls{"StopTask(T1)", "DeleteTask(T1)"}));
}

TEST_F(TasksManagerTest, SaveThenLoadKeepsOrderAndValues) {
    m_manager.AddUrlTask(Parameter(u"first"));
    CUrlTask* running = m_manager.AddUrlTask(Parameter(u"second"));
    running->Start();
    m_engine.state = DL_STATE_COMPLETED;
    m_engine.fileSize = 10;
    // Reading the state and size from the running task stores the engine's values in it, and those
    // are what Save writes.
    running->GetState();
    running->GetFileSize();
    ASSERT_TRUE(m_manager.Save());

    TasksManager loaded(m_engine, m_file);
    EXPECT_TRUE(loaded.Load());
    EXPECT_EQ(Urls(loaded), (std::vector<std::u16string>{u"second", u"first"}));
    CTask* front = loaded.Tasks().front();
    EXPECT_EQ(front->GetState(), DL_STATE_COMPLETED);
    EXPECT_EQ(front->GetFileSize(), 10);
    EXPECT_EQ(loaded.Tasks().back()->GetState(), DL_STATE_STOPPED);  // never started: saved as stopped
}

TEST_F(TasksManagerTest, SavedFileIsPrivateAndReplacedWithoutLeftovers) {
    m_manager.AddUrlTask(Parameter(u"a"));
    ASSERT_TRUE(m_manager.Save());
    m_manager.AddUrlTask(Parameter(u"b"));
    ASSERT_TRUE(m_manager.Save());
    struct stat info {};
    ASSERT_EQ(::stat(m_file.c_str(), &info), 0);
    // 0600: only the owner may read or write the list.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_folder.Path()))
        ++entries;
    // One entry in the folder shows the second save left no temporary file beside the list.
    EXPECT_EQ(entries, 1u);
    std::string disk;
    ASSERT_TRUE(ReadWholeFile(m_file, disk));
    EXPECT_EQ(disk, ToDiskText(EncodeTasksArchive(m_manager.Tasks())));
}

// The window saves every second: an unchanged list must not touch the disk (each write
// replaces the file, so a new inode means a write), a changed one or a lost file must.
TEST_F(TasksManagerTest, SaveWritesOnlyWhenTheListChangedOrTheFileIsGone) {
    // Gives 0 when the file is missing, which the first assertion rules out.
    const auto inode = [&] {
        struct stat info {};
        return ::stat(m_file.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
    };
    CUrlTask* a = m_manager.AddUrlTask(Parameter(u"a"));
    ASSERT_TRUE(m_manager.Save());
    const ino_t first = inode();
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(m_manager.Save());
    // Nothing changed since the last save, so an unchanged inode shows there was no write.
    EXPECT_EQ(inode(), first);

    m_manager.AddUrlTask(Parameter(u"b"));
    ASSERT_TRUE(m_manager.Save());
    const ino_t second = inode();
    EXPECT_NE(second, first);

    m_manager.DeleteTask(a);
    ASSERT_TRUE(m_manager.Save());
    EXPECT_NE(inode(), second);

    // The list is unchanged, but the missing file still forces a write.
    std::filesystem::remove(m_file);
    ASSERT_TRUE(m_manager.Save());
    std::string disk;
    ASSERT_TRUE(ReadWholeFile(m_file, disk));
    EXPECT_EQ(disk, ToDiskText(EncodeTasksArchive(m_manager.Tasks())));
}

TEST_F(TasksManagerTest, SaveIntoAMissingFolderCreatesIt) {
    TasksManager nested(m_engine, m_folder / "a" / "b" / "OrvanthTasks.dat");
    EXPECT_TRUE(nested.Save());
    EXPECT_TRUE(std::filesystem::exists(m_folder / "a" / "b" / "OrvanthTasks.dat"));
}

TEST_F(TasksManagerTest, FailedSaveLeavesNoTemporaryFile) {
    // The rename over a folder fails after the temporary file was written.
    const auto target = m_folder / "taken";
    // A non-empty folder at the target name makes the final rename fail. That folder and its
    // content must survive, and it stays the only entry in the temporary folder.
    std::filesystem::create_directories(target / "inside");
    TasksManager blocked(m_engine, target);
    blocked.AddUrlTask(Parameter(u"a"));
    EXPECT_FALSE(blocked.Save());
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_folder.Path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(TasksManagerTest, LoadKeepsCompleteTasksOfATruncatedFile) {
    // Adding c, b, a leaves the list as a, b, c, so every partial load must be a prefix of that
    // order.
    for (const char16_t* url : {u"c", u"b", u"a"})
        m_manager.AddUrlTask(Parameter(url));
    ASSERT_TRUE(m_manager.Save());
    std::string disk;
    ASSERT_TRUE(ReadWholeFile(m_file, disk));
    size_t previous = 0;
    for (size_t length = 0; length <= disk.size(); ++length) {
        test::WriteRaw(m_file, disk.substr(0, length));
        TasksManager loaded(m_engine, m_file);
        // Load reports true only for the full length; shorter ones still keep the tasks that were
        // read whole.
        EXPECT_EQ(loaded.Load(), length == disk.size()) << length;
        std::vector<std::u16string> urls = Urls(loaded);
        ASSERT_GE(urls.size(), previous) << length;  // only ever grows with the length
        const std::vector<std::u16string> all = {u"a", u"b", u"c"};
        EXPECT_TRUE(std::equal(urls.begin(), urls.end(), all.begin())) << length;
        previous = urls.size();
    }
    EXPECT_EQ(previous, 3u);
}

TEST_F(TasksManagerTest, LoadOfMissingOrGarbageFileGivesAnEmptyList) {
    m_manager.AddUrlTask(Parameter(u"old"));
    // A failed Load also empties the list, dropping the task added before it.
    EXPECT_FALSE(m_manager.Load());  // no file yet
    EXPECT_TRUE(m_manager.Tasks().empty());
    // The first input is a 27-byte archive start whose version byte is 8, the version the archive
    // tests refuse; the others are 5000 line breaks and four arbitrary bytes.
    for (std::string garbage : {std::string("\x16\0\0\0serialization::archive\x08", 27),
                                std::string(5000, '\n'), std::string("\0\1\2\3", 4)}) {
        test::WriteRaw(m_file, garbage);
        EXPECT_FALSE(m_manager.Load());
        EXPECT_TRUE(m_manager.Tasks().empty());
    }
}

// Something other than a file at the name is no list, and a FIFO must not hang the start.
TEST_F(TasksManagerTest, AFifoOrAFolderAtTheNameIsADamagedFile) {
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo);
        std::filesystem::remove_all(m_file);
        // Opening a FIFO for reading blocks until a writer appears, so this case ends only if Load
        // does not wait for one.
        if (fifo)
            ASSERT_EQ(::mkfifo(m_file.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(m_file);
        TasksManager loaded(m_engine, m_file);
        EXPECT_FALSE(loaded.Load());
        EXPECT_EQ(loaded.LastLoad(), TasksManager::TLoadOutcome::Damaged);
        EXPECT_TRUE(loaded.Tasks().empty());
    }
}

TEST_F(TasksManagerTest, InitLoadsThenStartsTheEngine) {
    m_manager.AddUrlTask(Parameter(u"a"));
    ASSERT_TRUE(m_manager.Save());
    TasksManager fresh(m_engine, m_file);
    fresh.Init();
    EXPECT_EQ(fresh.Tasks().size(), 1u);
    // Initialize() is the only engine call: adding and saving made none, and loading does not
    // start the loaded task.
    EXPECT_EQ(m_engine.calls, (Calls{"Initialize()"}));
}

TEST_F(TasksManagerTest, UninitStopsWaitsSavesDeletesAndCleansUp) {
    m_manager.AddUrlTask(Parameter(u"a"))->Start();
    m_engine.calls.clear();
    m_manager.Uninit();
    // The engine is stopped and drained before the tasks are released one by one, and Cleanup
    // comes last.
    const Calls expected = {"StopAllTasks()", "WaitAllTasks()", "StopTask(T1)", "DeleteTask(T1)",
                            "Cleanup()"};
    EXPECT_EQ(m_engine.calls, expected);
    EXPECT_TRUE(m_manager.Tasks().empty());
    TasksManager loaded(m_engine, m_file);
    // The file written during Uninit still holds the task, so the save comes before the list is
    // emptied.
    EXPECT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.Tasks().size(), 1u);
}

}  // namespace
}  // namespace orv
