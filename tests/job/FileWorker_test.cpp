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

#include "io/PosixFileStream.h"
#include "job/FileWorker.h"
#include "support/LoopHelpers.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::RunOnLoop;
using test::WaitFor;

// A stream whose results a test sets: a write may fail after `accept` bytes, a flush may
// fail, and a write may wait at a gate until the test opens it.
class CScriptedStream : public CFileStream {
public:
    CScriptedStream() : CFileStream("scripted", "ab+") {}
    TIoResult Open() override { return IoDone; }
    void Close() override {}
    TIoResult Read(void*, size_t, size_t& read) override { return read = 0, IoFailed; }
    TIoResult Write(const void*, size_t length, size_t& written) override {
        return written = length, IoDone;
    }
    TIoResult WriteAt(int64_t, const TByteSlice* slices, size_t count,
                      size_t& written) override {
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
        SetError(written < total ? ENOSPC : 0);
        return written < total ? IoFailed : IoDone;
    }
    int Flush() override {
        SetError(flushError);
        return flushError != 0 ? 1 : 0;
    }
    void Open(bool open) {
        std::lock_guard<std::mutex> hold(mutex);
        gateOpen = open;
        cond.notify_all();
    }

    size_t accept = SIZE_MAX;
    int flushError = 0;
    std::atomic<int> writes{0};
    std::mutex mutex;
    std::condition_variable cond;
    bool gateOpen = true;
    bool inWrite = false;
};

// Records every signal of the worker, and on which thread it came.
struct TRecorder {
    void OnWritten(CFileStream* file, TWriteBlock* block) {
        Note("written " + std::to_string(block->offset), file);
    }
    void OnFlushed(CFileStream* file) { Note("flushed", file); }
    void OnFailed(int32_t code, CFileStream* file) { Note("failed " + std::to_string(code), file); }
    void Note(std::string event, CFileStream* file) {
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
    std::vector<CFileStream*> files;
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
    CPosixFileStream file(path, "ab+");
    ASSERT_EQ(file.Open(), IoDone);
    Start();
    m_worker->Enqueue(&file, Block(4, "world"));
    m_worker->Enqueue(&file, Block(0, "hey "));
    m_worker->Enqueue(&file, nullptr);
    EXPECT_EQ(WaitEvents(3), (std::vector<std::string>{"written 4", "written 0", "flushed"}));
    EXPECT_FALSE(m_recorder.offLoop);
    EXPECT_EQ(m_recorder.files, (std::vector<CFileStream*>(3, &file)));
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

}  // namespace
}  // namespace orv
