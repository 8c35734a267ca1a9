#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/EngineInstances.h"
#include "core/Env.h"
#include "job/FileWorker.h"
#include "support/LoopHelpers.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::RunOnLoop;
using test::WaitFor;

// A file whose results a test sets: a write may fail after `accept` bytes, a sync may fail,
// and a write may wait at a gate until the test opens it.
class CScriptedStream : public IFile {
public:
    int32_t WriteAt(int64_t, const TFileSlice* slices, size_t count, size_t& written) override {
        {
            std::unique_lock<std::mutex> hold(mutex);
            inWrite = true;
            cond.notify_all();
            cond.wait(hold, [this] { return gateOpen; });
            inWrite = false;
        }
        size_t total = 0;
        for (size_t i = 0; i < count; ++i) total += slices[i].length;
        ++writes;
        written = std::min(total, accept);
        return written < total ? ENOSPC : 0;
    }
    int32_t Sync() override {
        ++syncs;
        return flushError;
    }
    void Open(bool open) {
        std::lock_guard<std::mutex> hold(mutex);
        gateOpen = open;
        cond.notify_all();
    }

    size_t accept = SIZE_MAX;
    int flushError = 0;
    std::atomic<int> writes{0};
    std::atomic<int> syncs{0};
    std::mutex mutex;
    std::condition_variable cond;
    bool gateOpen = true;
    bool inWrite = false;
};

// Records every signal of the worker, and on which thread it came.
struct TRecorder {
    void OnWritten(IFile* file, TWriteBlock* block) {
        Note("written " + std::to_string(block->offset), file);
    }
    void OnFlushed(IFile* file) { Note("flushed", file); }
    void OnFailed(int32_t code, IFile* file) { Note("failed " + std::to_string(code), file); }
    void Note(std::string event, IFile* file) {
        std::lock_guard<std::mutex> hold(mutex);
        events.push_back(std::move(event));
        files.push_back(file);
        offLoop = offLoop || std::this_thread::get_id() != loopThread;
    }
    size_t Count() {
        std::lock_guard<std::mutex> hold(mutex);
        return events.size();
    }
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<IFile*> files;
    std::thread::id loopThread;
    bool offLoop = false;
};

class FileWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_loop.Start());
        m_recorder.loopThread = m_loop.LoopThreadId();
        RunOnLoop(m_loop, [this] {
            m_worker = std::make_unique<CFileWorker>(m_loop);
            m_worker->BlockWritten.Subscribe(&m_recorder, &TRecorder::OnWritten);
            m_worker->Flushed.Subscribe(&m_recorder, &TRecorder::OnFlushed);
            m_worker->WriteFailed.Subscribe(&m_recorder, &TRecorder::OnFailed);
        });
    }
    void TearDown() override {
        m_stream.Open(true);
        RunOnLoop(m_loop, [this] { m_worker.reset(); });
        m_loop.Stop();
    }

    TWriteBlock* Block(int64_t offset, const std::string& text) {
        m_blocks.push_back(TWriteBlock::Copy(offset, text.data(), text.size()));
        return m_blocks.back().get();
    }
    void Start() {
        RunOnLoop(m_loop, [this] { EXPECT_TRUE(m_worker->Start()); });
    }
    std::vector<std::string> WaitEvents(size_t count) {
        EXPECT_TRUE(WaitFor([&] { return m_recorder.Count() >= count; }));
        std::lock_guard<std::mutex> hold(m_recorder.mutex);
        return m_recorder.events;
    }

    CEventLoop m_loop;
    std::unique_ptr<CFileWorker> m_worker;
    TRecorder m_recorder;
    CScriptedStream m_stream;
    std::vector<std::unique_ptr<TWriteBlock>> m_blocks;
};

TEST_F(FileWorkerTest, WritesAndFlushesInOrderAndReportsOnTheLoop) {
    char pattern[] = "/tmp/orv-worker-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/f";
    int32_t error = 0;
    std::unique_ptr<IFile> file = SystemFileSystem().OpenFile(path, TFileOpen::Create, error);
    ASSERT_NE(file, nullptr) << error;
    Start();
    m_worker->Enqueue(file.get(), Block(4, "world"));
    m_worker->Enqueue(file.get(), Block(0, "hey "));
    m_worker->Enqueue(file.get(), nullptr);
    EXPECT_EQ(WaitEvents(3), (std::vector<std::string>{"written 4", "written 0", "flushed"}));
    EXPECT_FALSE(m_recorder.offLoop);
    EXPECT_EQ(m_recorder.files, (std::vector<IFile*>(3, file.get())));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hey world");
    fs::remove_all(pattern);
}

TEST_F(FileWorkerTest, NeighboursInTheQueueBecomeOneWrite) {
    CScriptedStream other;
    // Queued before the thread starts, so the thread takes them as one batch.
    for (int i = 0; i < 8; ++i) m_worker->Enqueue(&m_stream, Block(i * 4, "abcd"));
    m_worker->Enqueue(&m_stream, Block(100, "gap!"));   // not adjacent: a new write
    m_worker->Enqueue(&other, Block(104, "next"));      // another file: a new write
    m_worker->Enqueue(&m_stream, nullptr);
    m_worker->Enqueue(&m_stream, Block(104, "late"));   // after a flush: a new write
    Start();
    auto events = WaitEvents(12);
    EXPECT_EQ(events[7], "written 28");
    EXPECT_EQ(events[10], "flushed");
    EXPECT_EQ(m_stream.writes.load(), 3);
    EXPECT_EQ(other.writes.load(), 1);
    EXPECT_EQ(m_worker->WriteCalls(), 4u);
    EXPECT_EQ(m_worker->BytesWritten(), 44u);
}

TEST_F(FileWorkerTest, FailuresReachWriteFailedWithTheErrorNumber) {
    m_stream.accept = 6;  // the disk fills up in the middle of the second block
    m_stream.flushError = EIO;
    m_worker->Enqueue(&m_stream, Block(0, "abcd"));
    m_worker->Enqueue(&m_stream, Block(4, "efgh"));
    m_worker->Enqueue(&m_stream, Block(8, "ijkl"));
    m_worker->Enqueue(&m_stream, nullptr);
    Start();
    EXPECT_EQ(WaitEvents(4), (std::vector<std::string>{"written 0", "failed 28", "failed 28",
                                                       "failed 5"}));
}

TEST_F(FileWorkerTest, ForgetDropsQueuedRequestsAndWaitsForTheWriteInProgress) {
    CScriptedStream other;
    m_stream.Open(false);
    Start();
    m_worker->Enqueue(&m_stream, Block(0, "busy"));
    {
        std::unique_lock<std::mutex> hold(m_stream.mutex);
        ASSERT_TRUE(m_stream.cond.wait_for(hold, std::chrono::seconds(10),
                                           [this] { return m_stream.inWrite; }));
    }
    m_worker->Enqueue(&m_stream, Block(4, "dropped"));
    m_worker->Enqueue(&other, Block(0, "kept"));
    auto forgotten = std::async(std::launch::async, [this] { m_worker->Forget(&m_stream); });
    ASSERT_TRUE(WaitFor([this] { return m_worker->QueuedRequests() == 1; }));
    m_stream.Open(true);
    forgotten.get();
    EXPECT_FALSE(m_stream.inWrite);
    WaitEvents(2);
    EXPECT_EQ(m_stream.writes.load(), 1);
    EXPECT_EQ(other.writes.load(), 1);
}

TEST_F(FileWorkerTest, StopDropsWhatIsQueuedAndLateReports) {
    m_stream.Open(false);
    Start();
    m_worker->Enqueue(&m_stream, Block(0, "busy"));
    ASSERT_TRUE(WaitFor([this] { return m_worker->QueuedRequests() == 0; }));
    m_worker->Enqueue(&m_stream, Block(4, "dropped"));
    auto stopped = std::async(std::launch::async, [this] { m_worker->Stop(); });
    ASSERT_TRUE(WaitFor([this] { return !m_worker->IsRunning(); }));
    m_stream.Open(true);
    stopped.get();
    EXPECT_EQ(m_stream.writes.load(), 1);
    EXPECT_EQ(m_worker->QueuedRequests(), 0u);
    RunOnLoop(m_loop, [this] {
        m_worker->Stop();  // a second stop does nothing
        // A report that was on its way when the worker stopped raises nothing.
        bool handled = false;
        m_worker->HandleMessage(CFileWorker::MSG_WORKER_DONE,
                                reinterpret_cast<uintptr_t>(&m_stream), 0, &handled);
        EXPECT_TRUE(handled);
    });
    EXPECT_EQ(m_recorder.Count(), 0u);
    RunOnLoop(m_loop, [this] {
        EXPECT_TRUE(m_worker->Start());  // a stopped worker starts again
        EXPECT_FALSE(m_worker->Start());
    });
    m_worker->Enqueue(&m_stream, nullptr);
    EXPECT_EQ(WaitEvents(1), std::vector<std::string>{"flushed"});
}

TEST_F(FileWorkerTest, ABarrierReportsAfterTheWritesWithoutASync) {
    Start();
    m_worker->Enqueue(&m_stream, Block(0, "abcd"));
    m_worker->EnqueueBarrier(&m_stream);
    EXPECT_EQ(WaitEvents(2), (std::vector<std::string>{"written 0", "flushed"}));
    EXPECT_EQ(m_stream.syncs.load(), 0);
    EXPECT_EQ(m_worker->Syncs(), 0u);
    m_worker->Enqueue(&m_stream, nullptr);
    WaitEvents(3);
    EXPECT_EQ(m_stream.syncs.load(), 1);
}

// Downloads share a few writer threads: none has a thread of its own, the requests of each
// stay in order, and one stuck on a slow disk does not hold up another.
TEST(FileWriterPoolTest, WorkersShareTheWritersAndASlowFileHoldsUpNoOther) {
    CEventLoop loop;
    ASSERT_TRUE(loop.Start());
    CFileWriterPool pool(2);
    EXPECT_EQ(pool.ThreadsStarted(), 0);  // no thread before there is work
    constexpr int kWorkers = 6;
    std::vector<std::unique_ptr<CFileWorker>> workers;
    std::vector<std::unique_ptr<TRecorder>> recorders;
    RunOnLoop(loop, [&] {
        for (int i = 0; i < kWorkers; ++i) {
            workers.push_back(std::make_unique<CFileWorker>(loop, pool));
            recorders.push_back(std::make_unique<TRecorder>());
            recorders[i]->loopThread = loop.LoopThreadId();
            workers[i]->BlockWritten.Subscribe(recorders[i].get(), &TRecorder::OnWritten);
            workers[i]->Flushed.Subscribe(recorders[i].get(), &TRecorder::OnFlushed);
            workers[i]->Start();
        }
    });
    CScriptedStream slow;
    slow.Open(false);
    std::vector<std::unique_ptr<TWriteBlock>> blocks;
    auto block = [&](int64_t offset) {
        blocks.push_back(TWriteBlock::Copy(offset, "abcd", 4));
        return blocks.back().get();
    };
    workers[0]->Enqueue(&slow, block(0));
    {
        std::unique_lock<std::mutex> hold(slow.mutex);
        ASSERT_TRUE(slow.cond.wait_for(hold, std::chrono::seconds(10), [&] { return slow.inWrite; }));
    }
    std::vector<std::unique_ptr<CScriptedStream>> files;
    for (int i = 1; i < kWorkers; ++i) files.push_back(std::make_unique<CScriptedStream>());
    for (int round = 0; round < 20; ++round) {
        for (int i = 1; i < kWorkers; ++i) {
            // Offsets that never touch, so every block is a write of its own.
            workers[i]->Enqueue(files[i - 1].get(), block(round * 8));
            if (round % 5 == 4) workers[i]->Enqueue(files[i - 1].get(), nullptr);
        }
    }
    for (int i = 1; i < kWorkers; ++i) {
        TRecorder& recorder = *recorders[i];
        ASSERT_TRUE(WaitFor([&] { return recorder.Count() == 24; })) << "worker " << i;
        std::lock_guard<std::mutex> hold(recorder.mutex);
        std::vector<std::string> expected;
        for (int round = 0; round < 20; ++round) {
            expected.push_back("written " + std::to_string(round * 8));
            if (round % 5 == 4) expected.push_back("flushed");
        }
        EXPECT_EQ(recorder.events, expected);
        EXPECT_FALSE(recorder.offLoop);
    }
    EXPECT_EQ(recorders[0]->Count(), 0u);  // still stuck
    EXPECT_EQ(pool.ThreadsStarted(), 2);
    slow.Open(true);
    ASSERT_TRUE(WaitFor([&] { return recorders[0]->Count() == 1; }));
    RunOnLoop(loop, [&] { workers.clear(); });
    loop.Stop();
}

}  // namespace
}  // namespace orv
