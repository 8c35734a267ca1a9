#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "job/DataFile.h"
#include "support/LoopHelpers.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::RunOnLoop;
using test::WaitFor;

constexpr int64_t KiB = 1024;
constexpr int64_t kFileSize = 1024 * KiB;  // blocks of 32 KiB, sub-blocks of 8 KiB

// Byte at a file offset, so any misplaced write shows in the content.
uint8_t PatternAt(int64_t offset) { return static_cast<uint8_t>(offset * 7 + offset / 251); }

std::string Pattern(int64_t offset, int64_t length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    for (int64_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(PatternAt(offset + i));
    return bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything a data file needs, built on the loop thread; counts what it reports.
class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orv-datafile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ASSERT_TRUE(m_loop.Start());
        RunOnLoop(m_loop, [this] { m_worker = std::make_unique<CFileWorker>(m_loop); });
        m_worker->WriteFailed.Subscribe(this, &DataFileTest::OnFailed);
    }
    void TearDown() override {
        RunOnLoop(m_loop, [this] {
            m_worker->Stop();
            m_file.reset();
            m_worker.reset();
        });
        m_loop.Stop();
        GlobalSettings().ResetForTesting();
        Unmount();
        fs::remove_all(m_dir);
    }
    virtual void Unmount() {}

    // A new data file at dir/name over a download of the given size (-1 unknown).
    void Make(int64_t size, const std::string& name = "out.tmp") {
        RunOnLoop(m_loop, [&] {
            m_file.reset();
            m_info = std::make_unique<TDownloadInfo>();
            ASSERT_TRUE(m_info->SetFileSize(size));
            m_path = m_dir + "/" + name;
            m_file = std::make_unique<CDataFile>(m_path, *m_info, *m_worker, m_info->layout,
                                                 m_loop, GlobalSettings().GetBufferSize(), SystemFileSystem());
            m_file->Drained.Subscribe(this, &DataFileTest::OnDrained);
            m_file->Completed.Subscribe(this, &DataFileTest::OnCompleted);
        });
    }
    bool Open() {
        bool opened = false;
        RunOnLoop(m_loop, [&] { opened = m_file->Open(); });
        return opened;
    }
    void StartWorker() {
        RunOnLoop(m_loop, [this] { m_worker->Start(); });
    }
    void Write(int64_t offset, int64_t length) {
        RunOnLoop(m_loop, [&] {
            const std::string bytes = Pattern(offset, length);
            m_file->WriteCopy(offset, bytes.data(), static_cast<uint32_t>(length));
        });
    }
    template <typename T>
    T OnLoop(std::function<T()> fn) {
        T value{};
        RunOnLoop(m_loop, [&] { value = fn(); });
        return value;
    }
    bool CanAccept() {
        return OnLoop<bool>([this] { return m_file->CanAcceptData(); });
    }
    void FinishAndWait() {
        const int before = m_completed;
        RunOnLoop(m_loop, [this] { m_file->Finish(); });
        ASSERT_TRUE(WaitFor([&] { return m_completed > before; }));
    }
    bool Marked(int64_t offset) {
        return OnLoop<bool>([&] {
            const TSubBlockIndex at = m_info->layout.SubBlockAt(offset);
            return m_info->blockMap->IsSubBlockComplete(at.block, at.subBlock);
        });
    }

    void OnDrained(CDataFile* file) {
        m_heldAtDrain = file->GetPendingBytes() + file->GetInFlightBytes();
        ++m_drained;
    }
    void OnCompleted(CDataFile*) { ++m_completed; }
    void OnFailed(int32_t code, IFile*) { m_failures.push_back(code); }

    std::string m_dir;
    std::string m_path;
    CEventLoop m_loop;
    std::unique_ptr<CFileWorker> m_worker;
    std::unique_ptr<TDownloadInfo> m_info;
    std::unique_ptr<CDataFile> m_file;
    std::atomic<int> m_drained{0};
    std::atomic<int64_t> m_heldAtDrain{-1};
    std::atomic<int> m_completed{0};
    std::vector<int32_t> m_failures;  // loop thread
};

TEST_F(DataFileTest, HandsOffAtHalfTheBufferAndRefusesAtTheBuffer) {
    GlobalSettings().SetBufferSize(262144);
    Make(kFileSize);
    ASSERT_TRUE(Open());  // the worker does not run yet: nothing drains
    for (int i = 0; i < 15; ++i) Write(i * 8192, 8192);
    Write(15 * 8192, 8191);  // 131071 bytes in all
    EXPECT_EQ(OnLoop<int64_t>([this] { return m_file->GetPendingBytes(); }), 131071);
    EXPECT_TRUE(CanAccept());
    Write(131071, 1);  // reaches half: everything goes to the worker
    EXPECT_EQ(OnLoop<int64_t>([this] { return m_file->GetPendingBytes(); }), 0);
    EXPECT_EQ(OnLoop<int64_t>([this] { return m_file->GetInFlightBytes(); }), 131072);
    Write(131072, 131071);  // gathers into the next batch
    EXPECT_EQ(OnLoop<int64_t>([this] { return m_file->GetPendingBytes(); }), 131071);
    EXPECT_TRUE(CanAccept());
    Write(262143, 1);
    EXPECT_FALSE(CanAccept());  // 262144 bytes held
    EXPECT_EQ(OnLoop<int64_t>([this] { return m_file->GetTotalAccepted(); }), 262144);

    StartWorker();
    ASSERT_TRUE(WaitFor([this] { return m_drained > 0; }));
    EXPECT_TRUE(CanAccept());
    FinishAndWait();
    EXPECT_EQ(ReadFile(m_path), Pattern(0, 262144));
    EXPECT_TRUE(m_failures.empty());
}

// Readers that stopped are woken once, when half the buffer is free again, not after every
// block (which would stop and wake every connection once per block).
TEST_F(DataFileTest, AStoppedReaderIsWokenOnceWhenHalfTheBufferIsFree) {
    GlobalSettings().SetBufferSize(262144);
    Make(kFileSize);
    ASSERT_TRUE(Open());
    for (int i = 0; i < 32; ++i) Write(i * 8192, 8192);
    EXPECT_FALSE(CanAccept());
    StartWorker();
    ASSERT_TRUE(WaitFor([this] {
        return OnLoop<int64_t>([this] { return m_file->GetInFlightBytes(); }) == 0;
    }));
    EXPECT_EQ(m_drained, 1);
    EXPECT_LE(m_heldAtDrain, 131072);
    EXPECT_TRUE(CanAccept());
    // Without a refusal since, nobody waits: written blocks raise nothing.
    Write(262144, 8192);
    FinishAndWait();
    EXPECT_EQ(m_drained, 1);
    EXPECT_EQ(ReadFile(m_path), Pattern(0, 262144 + 8192));
}

TEST_F(DataFileTest, ABatchOfNeighboursReachesTheDiskAsOneWrite) {
    GlobalSettings().SetBufferSize(131072);
    Make(kFileSize);
    StartWorker();
    ASSERT_TRUE(Open());
    for (int i = 7; i >= 0; --i) Write(i * 8192, 8192);  // arrives last piece first
    ASSERT_TRUE(WaitFor([this] { return m_worker->BytesWritten() == 65536; }));
    EXPECT_EQ(m_worker->WriteCalls(), 1u);
    FinishAndWait();
    EXPECT_EQ(ReadFile(m_path), Pattern(0, 65536));
}

TEST_F(DataFileTest, WrittenBlocksEnterTheMapOnlyAfterAFlush) {
    GlobalSettings().SetBufferSize(16384);  // 8 KiB goes to the worker at once
    Make(kFileSize);
    StartWorker();
    ASSERT_TRUE(Open());
    Write(8192, 8192);
    ASSERT_TRUE(WaitFor([this] {
        return OnLoop<int64_t>([this] { return m_file->GetInFlightBytes(); }) == 0;
    }));
    EXPECT_EQ(ReadFile(m_path).substr(8192), Pattern(8192, 8192));  // on disk...
    EXPECT_FALSE(Marked(8192));                                      // ...but not yet flushed
    // The periodic flush commits it.
    EXPECT_TRUE(WaitFor([this] { return Marked(8192); }));
    EXPECT_FALSE(Marked(0));
    EXPECT_EQ(m_completed, 0);
}

// The first flush comes a second after the first block, not at the usual period: a download
// killed in its first seconds then has committed bytes for its state file to claim.
TEST_F(DataFileTest, TheFirstFlushComesASecondAfterTheFirstBlock) {
    Make(kFileSize);  // the default buffer: 8 KiB stays in memory until the flush
    StartWorker();
    ASSERT_TRUE(Open());
    const auto start = std::chrono::steady_clock::now();
    Write(0, 8192);
    ASSERT_TRUE(WaitFor([this] { return Marked(0); }, std::chrono::milliseconds(2500)));
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(CDataFile::kFirstFlushMs - 100));
    EXPECT_LT(CDataFile::kFirstFlushMs, CDataFile::kFlushIntervalMs);
}

struct TCoverCase {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> writes;  // offset, length
    std::vector<int64_t> marked;                      // sub-blocks expected, by offset
    std::vector<int64_t> unmarked;
};

TEST_F(DataFileTest, OnlyWholeFlushedSubBlocksAreMarked) {
    const int64_t size = kFileSize + 100;  // a last sub-block of 100 bytes
    const TCoverCase cases[] = {
        {"half of a sub-block", {{0, 4096}}, {}, {0}},
        {"both halves, last first", {{4096, 4096}, {0, 4096}}, {0}, {8192}},
        {"a piece across a boundary", {{0, 4096}, {4096, 8192}}, {0}, {8192}},
        {"two sub-blocks in one piece", {{16384, 16384}}, {16384, 24576}, {8192, 32768}},
        {"the short last sub-block", {{kFileSize, 100}}, {kFileSize}, {kFileSize - 8192}},
        {"the same bytes twice", {{0, 8192}, {0, 8192}}, {0}, {8192}},
    };
    for (const TCoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        Make(size);
        StartWorker();
        ASSERT_TRUE(Open());
        for (const auto& [offset, length] : c.writes) Write(offset, length);
        FinishAndWait();
        for (int64_t offset : c.marked) EXPECT_TRUE(Marked(offset)) << offset;
        for (int64_t offset : c.unmarked) EXPECT_FALSE(Marked(offset)) << offset;
    }
}

TEST_F(DataFileTest, UnknownSizeMarksNothingAndStillWrites) {
    Make(-1);
    StartWorker();
    ASSERT_TRUE(Open());
    Write(0, 5000);
    Write(5000, 3000);
    FinishAndWait();
    EXPECT_EQ(m_info->blockMap, nullptr);
    EXPECT_EQ(ReadFile(m_path), Pattern(0, 8000));
}

TEST_F(DataFileTest, FinishWithNothingPendingCompletesOnce) {
    Make(kFileSize);
    StartWorker();
    ASSERT_TRUE(Open());
    FinishAndWait();
    RunOnLoop(m_loop, [this] { m_file->Finish(); });  // not open any more: nothing happens
    EXPECT_EQ(m_completed, 1);
    EXPECT_EQ(OnLoop<int>([this] { return m_file->GetState(); }), CDataFile::kFinishing);
    Write(0, 10);  // refused once finishing
    EXPECT_EQ(OnLoop<int64_t>([this] { return m_file->GetTotalAccepted(); }), 0);
}

// Without a last sync, Finish still completes behind the last write, but commits nothing: no
// state saved afterwards may claim bytes that may sit in the system's cache only.
TEST_F(DataFileTest, FinishWithoutSyncCompletesButCommitsNothing) {
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "with a sync" : "without a sync");
        Make(kFileSize, sync ? "synced.tmp" : "unsynced.tmp");
        StartWorker();
        ASSERT_TRUE(Open());
        RunOnLoop(m_loop, [&] { m_file->SetSyncOnFinish(sync); });
        const uint64_t syncsBefore = m_worker->Syncs();
        Write(0, 64 * KiB);
        FinishAndWait();
        EXPECT_EQ(ReadFile(m_path), Pattern(0, 64 * KiB));
        EXPECT_EQ(m_worker->Syncs() - syncsBefore, sync ? 1u : 0u);
        EXPECT_EQ(Marked(0), sync);
        EXPECT_EQ(Marked(56 * KiB), sync);
    }
}

TEST_F(DataFileTest, OpenTwiceKeepsTheFirstFile) {
    Make(kFileSize);
    StartWorker();
    ASSERT_TRUE(Open());
    EXPECT_FALSE(Open());
    Write(0, 100);
    FinishAndWait();
    EXPECT_EQ(ReadFile(m_path), Pattern(0, 100));
}

TEST_F(DataFileTest, OpenFailureKeepsTheErrorNumber) {
    Make(kFileSize, "missing/out.tmp");
    Write(0, 10);  // before Open: dropped
    EXPECT_FALSE(Open());
    EXPECT_EQ(m_file->GetError(), ENOENT);
    EXPECT_EQ(m_file->GetState(), CDataFile::kClosed);
    EXPECT_EQ(OnLoop<int64_t>([this] { return m_file->GetTotalAccepted(); }), 0);
}

TEST_F(DataFileTest, AbortDropsEverythingHeld) {
    GlobalSettings().SetBufferSize(16384);
    Make(kFileSize);
    ASSERT_TRUE(Open());
    Write(0, 8192);   // handed to the (stopped) worker
    Write(8192, 100);  // pending
    RunOnLoop(m_loop, [this] {
        m_file->Abort();
        EXPECT_EQ(m_file->GetState(), CDataFile::kClosed);
        EXPECT_EQ(m_file->GetPendingBytes() + m_file->GetInFlightBytes(), 0);
        EXPECT_TRUE(m_file->CanAcceptData());
        m_file->Abort();  // once is enough
    });
    EXPECT_EQ(m_worker->QueuedRequests(), 0u);  // the worker forgot the closed file
    StartWorker();
    Write(16384, 10);  // closed: dropped
    EXPECT_EQ(ReadFile(m_path), "");
    EXPECT_EQ(m_worker->WriteCalls(), 0u);
    EXPECT_EQ(OnLoop<int64_t>([this] { return m_file->GetTotalAccepted(); }), 8292);
}

TEST_F(DataFileTest, NoBufferSettingCanStallADownload) {
    GlobalSettings().SetBufferSize(0);
    Make(kFileSize);
    ASSERT_TRUE(Open());
    EXPECT_TRUE(CanAccept());  // nothing held
    Write(0, 10);
    EXPECT_FALSE(CanAccept());
    StartWorker();
    ASSERT_TRUE(WaitFor([this] { return m_drained > 0; }));
    EXPECT_TRUE(CanAccept());
}

// A small file system of its own shows what a full disk does; mounting needs privileges.
class FullDiskTest : public DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        m_mount = m_dir + "/small";
        fs::create_directory(m_mount);
        if (mount("tmpfs", m_mount.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (errno " << errno << ")";
        m_mounted = true;
    }
    void Unmount() override {
        if (m_mounted) umount2(m_mount.c_str(), MNT_DETACH);
    }
    std::string m_mount;
    bool m_mounted = false;
};

TEST_F(FullDiskTest, WriteFailureReachesTheOwnerAsErrno) {
    Make(-1, "small/out.tmp");
    StartWorker();
    ASSERT_TRUE(Open());
    for (int64_t offset = 0; offset < 2048 * KiB; offset += 64 * KiB) Write(offset, 64 * KiB);
    RunOnLoop(m_loop, [this] { m_file->Finish(); });
    ASSERT_TRUE(WaitFor([this] {
        return OnLoop<bool>([this] { return !m_failures.empty(); });
    }));
    EXPECT_EQ(OnLoop<int32_t>([this] { return m_failures.front(); }), ENOSPC);
    EXPECT_EQ(OnLoop<int32_t>([this] { return m_file->GetError(); }), ENOSPC);
}

TEST_F(FullDiskTest, ReadOnlyFolderFailsTheOpen) {
    const std::string readOnly = m_mount + "/ro";
    fs::create_directory(readOnly);
    ASSERT_EQ(mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=1m"), 0);
    Make(kFileSize, "small/ro/out.tmp");
    EXPECT_FALSE(Open());
    EXPECT_EQ(m_file->GetError(), EROFS);
    umount2(readOnly.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace orv
