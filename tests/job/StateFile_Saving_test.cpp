/*
 * Tests CStateFile, which keeps a download's TDownloadInfo in a state file. Its saves go through a
 * CFileWorker on a CEventLoop, and a failed write is reported to the worker's WriteFailed
 * listeners. The fixture makes a temporary folder and starts the loop. It creates the worker, then
 * the state file on top of it, both on the loop thread. The tests cover when the first save
 * happens, the file mode, a failed save that keeps the old content, Close, Discard and open
 * errors.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "api/EngineInstances.h"
#include "job/StateFile.h"
#include "job/StateFileFormat.h"
#include "job/StateFileStorage.h"
#include "support/LoopHelpers.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::RunOnLoop;
using test::WaitFor;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StateFileSavingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array; each test
        // gets its own folder.
        char pattern[] = "/tmp/orv-statefile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/setup.exe.cfg";
        m_info.request.strUrl = "http://127.0.0.1/setup.exe";
        m_info.request.strPassword = "secret";
        m_info.strTempPath = m_dir + "/setup.exe.tmp";
        ASSERT_TRUE(m_info.SetFileSize(1 << 20));
        ASSERT_TRUE(m_loop.Start());
        // The worker is made, subscribed and started on the loop thread before Make, because the
        // state file is built on it.
        RunOnLoop(m_loop, [this] {
            m_worker = std::make_unique<CFileWorker>(m_loop);
            m_worker->WriteFailed.Subscribe(this, &StateFileSavingTest::OnFailed);
            m_worker->Start();
        });
        Make(m_path);
    }
    void TearDown() override {
        // The worker stops first, and the state is destroyed before the worker it was built on.
        // Only then does the loop stop and the folder get removed.
        RunOnLoop(m_loop, [this] {
            m_worker->Stop();
            m_state.reset();
            m_worker.reset();
        });
        m_loop.Stop();
        fs::remove_all(m_dir);
    }

    void Make(const std::string& path) {
        // This replaces any earlier state object, so one test can try several paths.
        RunOnLoop(m_loop, [&] {
            m_state = std::make_unique<CStateFile>(path, *m_worker, m_info, m_loop, SystemFileSystem());
        });
    }
    // Runs a bool member such as Open or SaveNow on the loop thread and hands back its result.
    bool Call(bool (CStateFile::*op)()) {
        bool result = false;
        RunOnLoop(m_loop, [&] { result = (m_state.get()->*op)(); });
        return result;
    }
    void MarkSomething() {
        // Only whole blocks are stored.
        RunOnLoop(m_loop, [this] {
            // Marking every sub-block of block 3 makes that block whole, which changes what
            // EncodeDownloadInfo produces.
            for (int64_t s = 0; s < m_info.layout.SubBlocksInBlock(3); ++s)
                m_info.blockMap->MarkSubBlock(3, s);
        });
    }
    std::string Encoded() {
        std::string bytes;
        // These are the bytes a save made now should leave in the file, computed on the loop
        // thread like the saves themselves.
        RunOnLoop(m_loop, [&] { bytes = EncodeDownloadInfo(m_info); });
        return bytes;
    }
    // The mutex lets the test thread read the list through Failures(), which returns a copy.
    void OnFailed(int32_t code, IFile* file) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_failures.emplace_back(code, file);
    }
    std::vector<std::pair<int32_t, IFile*>> Failures() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_failures;
    }

    std::string m_dir;
    std::string m_path;
    TDownloadInfo m_info;
    CEventLoop m_loop;
    std::unique_ptr<CFileWorker> m_worker;
    std::unique_ptr<CStateFile> m_state;
    std::mutex m_mutex;
    std::vector<std::pair<int32_t, IFile*>> m_failures;
};

// A state file costs nothing until the download is worth resuming: Open writes nothing, the
// first save comes with SaveSoon or the first tick, for the owner only.
TEST_F(StateFileSavingTest, OpenWritesNothingAndSaveSoonWritesForTheOwnerOnly) {
    ASSERT_TRUE(Call(&CStateFile::Open));
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_FALSE(m_state->HasSaved());
    RunOnLoop(m_loop, [this] { m_state->SaveSoon(); });
    // HasSaved turns true as soon as SaveSoon is called; the write itself is awaited through the
    // worker's call count.
    EXPECT_TRUE(m_state->HasSaved());
    ASSERT_TRUE(WaitFor([this] { return m_worker->WriteCalls() == 1; }));
    EXPECT_EQ(ReadFile(m_path), Encoded());
    struct stat st {};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the request carries a password
    // No sibling file is left next to the state after the save.
    EXPECT_FALSE(fs::exists(m_path + kStateFileSiblingSuffix));
    TDownloadInfo loaded;
    ASSERT_EQ(LoadDownloadInfo(SystemFileSystem(), m_path, loaded), 0);
    EXPECT_EQ(loaded.request, m_info.request);
    RunOnLoop(m_loop, [this] { m_state->SaveSoon(); });  // made already: nothing more
    EXPECT_FALSE(Call(&CStateFile::Open));  // already open
    // Neither the repeated SaveSoon nor the refused second Open added a write.
    EXPECT_EQ(m_worker->WriteCalls(), 1u);
}

TEST_F(StateFileSavingTest, OpenKeepsAStateThatIsAlreadyThere) {
    std::ofstream(m_path, std::ios::binary) << "state of the last run";
    ASSERT_TRUE(Call(&CStateFile::Open));
    // A file found at Open counts as saved and is left untouched until Close writes the current
    // state over it.
    EXPECT_TRUE(m_state->HasSaved());
    EXPECT_EQ(ReadFile(m_path), "state of the last run");
    RunOnLoop(m_loop, [this] { m_state->Close(); });
    EXPECT_EQ(ReadFile(m_path), Encoded());
}

TEST_F(StateFileSavingTest, SavesEveryFiveSecondsThroughTheWorker) {
    ASSERT_TRUE(Call(&CStateFile::Open));
    EXPECT_EQ(m_worker->WriteCalls(), 0u);
    MarkSomething();
    const std::string expected = Encoded();
    // Nothing asks for a save here; this write comes from the periodic save and carries the block
    // marked before.
    ASSERT_TRUE(WaitFor([this] { return m_worker->WriteCalls() == 1; }));
    EXPECT_EQ(ReadFile(m_path), expected);
    EXPECT_TRUE(Failures().empty());
}

TEST_F(StateFileSavingTest, DiscardWritesNoLastState) {
    ASSERT_TRUE(Call(&CStateFile::Open));
    RunOnLoop(m_loop, [this] {
        m_state->Discard();
        EXPECT_FALSE(m_state->IsOpen());
    });
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_FALSE(m_state->HasSaved());
}

TEST_F(StateFileSavingTest, AFailedSaveLeavesTheOldFileIntact) {
    ASSERT_TRUE(Call(&CStateFile::Open));
    ASSERT_TRUE(Call(&CStateFile::SaveNow));
    const std::string old = ReadFile(m_path);
    // Nothing can be written where the new content would go.
    fs::create_directory(m_path + kStateFileSiblingSuffix);
    // Every alternate sibling name is taken by a folder too, so the save fails with EEXIST and the
    // old content stays.
    for (const char* alternate : kStateFileSiblingAlternates)
        fs::create_directory(m_path + alternate);
    MarkSomething();
    EXPECT_FALSE(Call(&CStateFile::SaveNow));
    EXPECT_EQ(m_state->GetError(), EEXIST);
    EXPECT_EQ(ReadFile(m_path), old);

    // The periodic save fails the same way and tells the worker's listeners.
    ASSERT_TRUE(WaitFor([this] { return !Failures().empty(); }));
    EXPECT_EQ(Failures().front().first, EEXIST);
    // The failure report names the state file's own stream.
    EXPECT_EQ(Failures().front().second, m_state->GetStream());
    EXPECT_EQ(ReadFile(m_path), old);

    fs::remove(m_path + kStateFileSiblingSuffix);
    for (const char* alternate : kStateFileSiblingAlternates) fs::remove(m_path + alternate);
    // With the names free again, the next SaveNow writes the current state.
    EXPECT_TRUE(Call(&CStateFile::SaveNow));
    EXPECT_EQ(ReadFile(m_path), Encoded());
}

TEST_F(StateFileSavingTest, CloseSavesOnceMoreAndMayBeRepeated) {
    ASSERT_TRUE(Call(&CStateFile::Open));
    MarkSomething();
    RunOnLoop(m_loop, [this] {
        m_state->Close();
        EXPECT_FALSE(m_state->IsOpen());
        // A second Close is allowed; after it, SaveNow fails with EBADF.
        m_state->Close();
    });
    EXPECT_EQ(ReadFile(m_path), Encoded());
    EXPECT_FALSE(Call(&CStateFile::SaveNow));
    EXPECT_EQ(m_state->GetError(), EBADF);
}

TEST_F(StateFileSavingTest, OpenFailuresKeepTheErrorNumber) {
    fs::create_directory(m_dir + "/folder.cfg");
    const std::pair<std::string, int32_t> cases[] = {
        {m_dir + "/missing/x.cfg", ENOENT},
        {m_dir + "/folder.cfg", EISDIR},
    };
    // Each failed Open keeps its error number and leaves the state closed.
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        Make(path);
        EXPECT_FALSE(Call(&CStateFile::Open));
        EXPECT_EQ(m_state->GetError(), error);
        EXPECT_FALSE(m_state->IsOpen());
    }
}

}  // namespace
}  // namespace orv
