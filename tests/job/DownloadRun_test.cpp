// A whole download run (task, run object, connections, data and state files) against scripted
// clients instead of servers and on files in memory: completion with one or several
// connections, a body of unknown size, an empty body, a refusal and a redirect, each creating
// no state file and syncing nothing unless asked; a full disk; and resumes whose ".tmp" the
// file system reports missing or shared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <tuple>

#include "core/Env.h"
#include "core/ErrorText.h"
#include "core/GlobalSettings.h"
#include "core/ProxySettings.h"
#include "core/Strings.h"
#include "core/Trace.h"
#include "job/ConnectionRules.h"
#include "job/DownloadInfo.h"
#include "job/DownloadTask.h"
#include "job/StateFileFormat.h"
#include "job/StateFileStorage.h"
#include "io/SpeedLimiter.h"
#include "protocols/CookieJar.h"
#include "support/LoopHelpers.h"
#include "support/fakes/FakeClients.h"
#include "support/fakes/FakeClock.h"
#include "support/fakes/FakeFileSystem.h"

namespace orv {
namespace {

constexpr const char* kFolder = "/downloads";

std::string Body(int64_t size) {
    std::string body(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31 + i / 4099) % 251);
    return body;
}

std::string In(const std::string& name) { return std::string(kFolder) + "/" + name; }

enum class TScript { Serve, ServeUnknownSize, Refuse, RedirectThenServe };

struct TRunCase {
    const char* label;
    TScript script;
    int64_t size;
    int32_t connections;
    int32_t state;        // the final state
    int32_t error;        // the task's error code when it failed
    const char* file;     // the file it leaves, or "" for none
};

class RunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        settings.SetRetryTimes(0);
        context = {&settings, &proxy, &limiter, &jar, &clock, &files, &clients};
        files.paths[kFolder] = TPathFacts{true, false, 1, true, false};
        ASSERT_TRUE(loop.Start());
    }
    void TearDown() override {
        task.reset();
        loop.Stop();
    }
    // The names in the folder, the folder itself not counted.
    std::vector<std::string> Left() {
        std::vector<std::string> left;
        std::lock_guard<std::mutex> hold(files.mutex);
        for (const auto& [path, facts] : files.paths)
            if (path.size() > std::string(kFolder).size() + 1 && path.starts_with(kFolder))
                left.push_back(path.substr(std::string(kFolder).size() + 1));
        return left;
    }
    // Every name ever made that belongs to a state file (the file or its sibling).
    std::vector<std::string> StateFilesCreated() {
        std::vector<std::string> found;
        for (const std::string& name : files.Created())
            if (name.find(".cfg") != std::string::npos) found.push_back(name);
        return found;
    }
    void StartAndWait() {
        task->Start();
        ASSERT_TRUE(test::WaitFor([&] { return task->IsIdle(); }));
    }
    void Run(const TRunCase& c) {
        body = Body(c.size);
        clients.prepare = [this, c](test::CFakeClient& client) {
            const bool first = clients.made.empty();
            switch (c.script) {
                case TScript::Refuse:
                    client.openError = ECONNREFUSED;
                    return;
                case TScript::RedirectThenServe:
                    if (first) {
                        client.facts.status = 302;
                        client.facts.location = "/dir/real.bin";
                        client.openError = kErrHttpRedirect;
                        return;
                    }
                    break;
                default:
                    break;
            }
            const int64_t total = c.script == TScript::ServeUnknownSize ? -1 : c.size;
            client.Serve(total, body.substr(static_cast<size_t>(client.offset)));
        };
        task = std::make_unique<CDownloadTask>(loop, true, context);
        CDownloadRequest request;
        request.strUrl = "http://example.test/file.bin";
        task->AttachRequest(request);
        task->SetSaveFolder(WideFromNarrow(std::string(kFolder) + "/"));
        task->SetConnections(c.connections);
        StartAndWait();
    }

    CGlobalSettings settings;
    CProxySettings proxy;
    CSpeedLimiter limiter;
    CCookieJar jar;
    test::CFakeClientFactory clients;
    test::CFakeClock clock;
    test::CFakeFileSystem files;
    TEngineContext context;
    CEventLoop loop;
    std::unique_ptr<CDownloadTask> task;
    std::string body;
};

class DownloadRunTest : public RunFixture, public ::testing::WithParamInterface<TRunCase> {};

TEST_P(DownloadRunTest, EndsAsScripted) {
    const TRunCase& c = GetParam();
    Run(c);
    EXPECT_EQ(task->GetState(), c.state);
    if (c.state == kStateFailed) {
        EXPECT_EQ(task->GetError(), c.error);
    }
    // A download this quick never creates a state file, not even for a moment, and syncs
    // nothing: the finished file is not synced unless asked.
    EXPECT_EQ(StateFilesCreated(), std::vector<std::string>{});
    EXPECT_EQ(files.Syncs(), 0);
    EXPECT_EQ(files.FolderSyncs(), 0);
    const std::vector<std::string> left = Left();
    if (*c.file == '\0') {
        EXPECT_TRUE(left.empty());
        return;
    }
    // The final file only: no ".tmp", no ".cfg".
    ASSERT_EQ(left, std::vector<std::string>{c.file});
    EXPECT_EQ(files.Content(In(c.file)), body);
    EXPECT_EQ(task->GetDownloadedSize(), c.size);
    EXPECT_EQ(task->GetFileSize(), c.size);
    EXPECT_EQ(NarrowFromWide(task->GetFileName()), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, DownloadRunTest,
    ::testing::Values(
        TRunCase{"OneConnection", TScript::Serve, 300 * 1024 + 17, 1, kStateCompleted, 0,
                 "file.bin"},
        TRunCase{"FourConnections", TScript::Serve, 3 * 1024 * 1024 + 5, 4, kStateCompleted, 0,
                 "file.bin"},
        TRunCase{"UnknownSize", TScript::ServeUnknownSize, 200 * 1024 + 3, 3, kStateCompleted, 0,
                 "file.bin"},
        TRunCase{"EmptyBody", TScript::Serve, 0, 2, kStateCompleted, 0, "file.bin"},
        TRunCase{"Refused", TScript::Refuse, 1000, 2, kStateFailed, ECONNREFUSED, ""},
        TRunCase{"Redirected", TScript::RedirectThenServe, 64 * 1024, 2, kStateCompleted, 0,
                 "real.bin"}),
    [](const ::testing::TestParamInfo<TRunCase>& info) { return std::string(info.param.label); });

// The task's state and the data file's each change through one traced setter: a trace of a
// download shows every step of both.
TEST_F(RunFixture, TheTaskAndItsDataFileTraceEveryChangeOfState) {
    std::mutex mutex;
    std::vector<std::string> lines;
    SetTraceHook([&](const std::string& line) {
        std::lock_guard<std::mutex> hold(mutex);
        if (line.starts_with("Task ") || line.starts_with("DataFile ")) {
            // The object's address goes: the steps are what is compared.
            const size_t space = line.find(' ', line.find(' ') + 1);
            lines.push_back(line.substr(0, line.find(' ')) + line.substr(space));
        }
    });
    Run(TRunCase{"Traced", TScript::Serve, 300 * 1024 + 17, 1, kStateCompleted, 0, "file.bin"});
    SetTraceHook({});
    ASSERT_EQ(task->GetState(), kStateCompleted);
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Task New -> StartPending", "Task StartPending -> Running",
                         "DataFile Closed -> Open", "Task Running -> Finishing",
                         "DataFile Open -> Finishing", "DataFile Finishing -> Aborting",
                         "DataFile Aborting -> Closed", "Task Finishing -> Completed"}));
}

// Asked for, the finished file is synced before the task completes and its folder after the
// rename; still no state file for a quick download.
TEST_F(RunFixture, SyncOnCompleteSyncsTheFileAndItsFolder) {
    settings.SetSyncOnComplete(true);
    Run(TRunCase{"Synced", TScript::Serve, 300 * 1024 + 17, 2, kStateCompleted, 0, "file.bin"});
    ASSERT_EQ(task->GetState(), kStateCompleted);
    EXPECT_EQ(files.Content(In("file.bin")), body);
    EXPECT_GE(files.Syncs(), 1);
    EXPECT_EQ(files.FolderSyncs(), 1);
    EXPECT_EQ(StateFilesCreated(), std::vector<std::string>{});
}

// A file small enough to arrive in one hand-over is written at once: the name it ends up with,
// what it leaves beside whatever was there, and its failures are those of any download.
struct TWholeFileCase {
    const char* label;
    const char* planted;       // a name made before the download, or "" for none
    bool plantedIsLink;
    int64_t spaceLeft;         // -1: no end
    int32_t createError;
    int32_t state;
    int32_t error;
    const char* file;          // the finished file, or "" for none
    const char* tempLeft;      // a ".tmp" left behind, or "" for none
};

// Each case where the file system offers files without a name (the file is named when
// complete) and where it does not (a ".tmp" is made and moved).
class WholeFileTest : public RunFixture,
                      public ::testing::WithParamInterface<std::tuple<TWholeFileCase, bool>> {};

TEST_P(WholeFileTest, IsWrittenOnceUnderAFreeName) {
    const TWholeFileCase& c = std::get<0>(GetParam());
    files.unnamedFiles = std::get<1>(GetParam());
    const std::string planted = *c.planted != '\0' ? In(c.planted) : std::string();
    if (!planted.empty()) files.paths[planted] = TPathFacts{true, !c.plantedIsLink, 1, false, c.plantedIsLink};
    files.spaceLeft = c.spaceLeft;
    files.createError = c.createError;
    constexpr int64_t kSize = 40 * 1024 + 3;  // well inside one connection's first hand-over
    Run(TRunCase{c.label, TScript::Serve, kSize, 1, c.state, c.error, c.file});
    ASSERT_EQ(task->GetState(), c.state);
    if (c.state == kStateFailed) {
        EXPECT_EQ(task->GetError(), c.error);
    }
    std::vector<std::string> expected;
    if (*c.file != '\0') expected.push_back(c.file);
    if (*c.tempLeft != '\0') expected.push_back(c.tempLeft);
    if (*c.planted != '\0') expected.push_back(c.planted);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Left(), expected);
    if (*c.file != '\0') {
        EXPECT_EQ(files.Content(In(c.file)), body);
        EXPECT_EQ(NarrowFromWide(task->GetFileName()), c.file);
        EXPECT_EQ(task->GetDownloadedSize(), kSize);
    }
    if (!planted.empty() && !c.plantedIsLink) {
        EXPECT_EQ(files.Content(planted), "");
    }
    EXPECT_EQ(StateFilesCreated(), std::vector<std::string>{});
    EXPECT_EQ(files.Syncs(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeFileTest,
    ::testing::Combine(::testing::Values(
        TWholeFileCase{"FreeName", "", false, -1, 0, kStateCompleted, 0, "file.bin", ""},
        TWholeFileCase{"FileThere", "file.bin", false, -1, 0, kStateCompleted, 0,
                       "(1)file.bin", ""},
        TWholeFileCase{"LinkThere", "file.bin", true, -1, 0, kStateCompleted, 0, "(1)file.bin",
                       ""},
        TWholeFileCase{"StateFileThere", "file.bin.cfg", false, -1, 0, kStateCompleted, 0,
                       "(1)file.bin", ""},
        TWholeFileCase{"TempThere", "file.bin.tmp", false, -1, 0, kStateCompleted, 0,
                       "(1)file.bin", ""},
        // Nothing could continue what the disk took: the ".tmp" goes with the failure.
        TWholeFileCase{"DiskFull", "", false, 1000, 0, kStateFailed, ENOSPC, "", ""},
        TWholeFileCase{"CreateRefused", "", false, -1, EACCES, kStateFailed, EACCES, "", ""}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<TWholeFileCase, bool>>& info) {
        return std::string(std::get<0>(info.param).label) +
               (std::get<1>(info.param) ? "Unnamed" : "Named");
    });

// A file system that makes unnamed files but cannot name one (no /proc to link through, say)
// gets the ".tmp" way instead, and nothing of the unnamed file shows.
TEST_F(RunFixture, AWholeFileThatCannotBeNamedGoesTheNamedWay) {
    files.unnamedFiles = true;
    files.nameError = ENOENT;
    Run(TRunCase{"Unlinkable", TScript::Serve, 5000, 1, kStateCompleted, 0, "file.bin"});
    ASSERT_EQ(task->GetState(), kStateCompleted);
    EXPECT_EQ(Left(), std::vector<std::string>{"file.bin"});
    EXPECT_EQ(files.Content(In("file.bin")), body);
    EXPECT_EQ(files.Created().front(), In("file.bin.tmp"));
}

// A disk that fills up fails the download with ENOSPC; the state saved at the failure claims
// nothing the disk did not take.
TEST_F(RunFixture, AFullDiskFailsTheTaskWithENOSPC) {
    files.spaceLeft = 100 * 1024;
    Run(TRunCase{"Full", TScript::Serve, 1024 * 1024, 1, kStateFailed, ENOSPC, ""});
    EXPECT_EQ(task->GetState(), kStateFailed);
    EXPECT_EQ(task->GetError(), ENOSPC);
    ASSERT_TRUE(files.Exists(In("file.bin.cfg")));
    TDownloadInfo info;
    ASSERT_EQ(DecodeDownloadInfo(files.Content(In("file.bin.cfg")), info), 0);
    ASSERT_NE(info.blockMap, nullptr);
    EXPECT_LE(info.blockMap->GetDownloadedBytes(), 100 * 1024);
    EXPECT_EQ(files.Content(In("file.bin.tmp")).substr(0, 100 * 1024), body.substr(0, 100 * 1024));
}

// The loop's timers run by the fake clock: time moves only when the test moves it, so a test
// of timers waits for events and steps the clock instead of sleeping.
class FakeTimeRunFixture : public RunFixture {
protected:
    void SetUp() override {
        loop.SetClock(clock);
        RunFixture::SetUp();
    }
    // Moves the clock in steps of at most 100 ms, each step's due timers fired on the loop
    // (as its next pass would) before the next.
    void Advance(uint64_t ms) {
        for (uint64_t done = 0; done < ms; done += 100) {
            test::RunOnLoop(loop, [&] {
                clock.Advance(std::min<uint64_t>(100, ms - done));
                loop.Timers().ProcessDue(clock.NowMs());
            });
        }
    }
    // Milliseconds until the loop's next timer is due, or -1 for none.
    int64_t NextTimerMs() {
        int64_t next = -1;
        test::RunOnLoop(loop, [&] { next = loop.Timers().MillisecondsToNext(clock.NowMs()); });
        return next;
    }
};

// While its only connection waits out a retry, the download's statistics rest: the network
// thread sleeps until the retry is due instead of waking five times a second, the speed shows
// zero, and the retry's first range wakes the statistics again.
TEST_F(FakeTimeRunFixture, WaitingOutARetryLetsTheNetworkThreadSleep) {
    settings.SetRetryTimes(1);
    settings.SetRetryInterval(3);
    body = Body(64 * 1024);
    clients.prepare = [this](test::CFakeClient& client) {
        // The first answer ends halfway through the body; the retry gets the rest.
        const size_t end = clients.made.empty() ? 32 * 1024 : body.size();
        const size_t from = static_cast<size_t>(client.offset);
        client.Serve(static_cast<int64_t>(body.size()), body.substr(from, end - from));
    };
    task = std::make_unique<CDownloadTask>(loop, true, context);
    CDownloadRequest request;
    request.strUrl = "http://example.test/file.bin";
    task->AttachRequest(request);
    task->SetSaveFolder(WideFromNarrow(std::string(kFolder) + "/"));
    task->SetConnections(1);
    task->Start();
    ASSERT_TRUE(test::WaitFor([&] { return clients.made.size() == 1 && !files.Created().empty(); }));
    // The first tick after the early end finds no connection at work; the data file's first
    // sync (a second after its first block) and the state's first save come and go.
    Advance(1300);
    ASSERT_EQ(task->GetState(), kStateRunning);
    EXPECT_EQ(task->GetConnectionsInUse(), 0);
    EXPECT_EQ(task->GetSpeed(), 0);
    EXPECT_EQ(clients.made.size(), 1u);
    // Nothing is due before the retry (3 s after the failure): with the statistics running,
    // a tick would be due within 200 ms.
    EXPECT_GT(NextTimerMs(), 1000);
    Advance(2000);
    ASSERT_TRUE(test::WaitFor([&] { return task->IsIdle(); }));
    EXPECT_EQ(clients.made.size(), 2u);
    EXPECT_EQ(task->GetState(), kStateCompleted);
    EXPECT_EQ(files.Content(In("file.bin")), body);
}

struct TResumeCase {
    const char* label;
    bool tempExists;
    bool tempRegular;
    uint64_t tempLinks;
    int32_t error;
};

class ResumeRunTest : public RunFixture, public ::testing::WithParamInterface<TResumeCase> {};

// The ".tmp" is looked at through the context's file system before anything is opened, so
// the fake one decides what the resume finds there.
TEST_P(ResumeRunTest, AnUnusableTempFileFailsTheResume) {
    const TResumeCase& c = GetParam();
    const std::string statePath = In("x.bin.cfg");
    const std::string tempPath = In("x.bin.tmp");
    TDownloadInfo info;
    info.request.strUrl = "http://example.test/x.bin";
    info.strTempPath = tempPath;
    ASSERT_TRUE(info.SetFileSize(100 * 1024));
    ASSERT_EQ(WriteStateFileAtomically(files, statePath, EncodeDownloadInfo(info)), 0);
    if (c.tempExists) files.paths[tempPath] = TPathFacts{true, c.tempRegular, c.tempLinks};
    task = std::make_unique<CDownloadTask>(loop, true, context);
    task->SetResumeFile(WideFromNarrow(statePath));
    StartAndWait();
    EXPECT_EQ(task->GetState(), kStateFailed);
    EXPECT_EQ(task->GetError(), c.error);
    EXPECT_TRUE(clients.made.empty());  // no server was asked
    EXPECT_EQ(task->GetRequest().strUrl, "http://example.test/x.bin");  // the stored request
}

INSTANTIATE_TEST_SUITE_P(
    Temps, ResumeRunTest,
    ::testing::Values(TResumeCase{"Missing", false, false, 0, kErrTempFileMissing},
                      TResumeCase{"SecondName", true, true, 2, kErrTempFileNotRegular},
                      TResumeCase{"NotAFile", true, false, 1, kErrTempFileNotRegular}),
    [](const ::testing::TestParamInfo<TResumeCase>& info) {
        return std::string(info.param.label);
    });

}  // namespace
}  // namespace orv
