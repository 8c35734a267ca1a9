// The flat interface as the application uses it: handles, unknown handles, copies, messages.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/DownloadManager.h"
#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "core/ProxySettings.h"
#include "core/StateChanges.h"
#include "io/SpeedLimiter.h"
#include "job/DownloadTask.h"
#include "orvanth.h"
#include "core/Strings.h"
#include "support/LoopHelpers.h"
#include "support/SilentServer.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;

// Every test runs between DlInitialize and DlCleanup; the tasks recorded in `tasks` are deleted in
// TearDown, so a test that fails part way still releases them.
class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DlInitialize(), 0); }
    // A test that deletes its own tasks clears the vector first, so TearDown does not delete them
    // a second time.
    void TearDown() override {
        for (DlTask task : tasks) DlDeleteTask(task);
        EXPECT_EQ(DlCleanup(), 0);
    }
    // A task whose download connects to a server that never answers, so once started it
    // stays running until stopped.
    DlTask NewTask() {
        // From NewTaskDefaults, an argument of 1 gives a task that keeps its state file and 0 one
        // that does not.
        DlTask task = DlCreateTask(1);
        // The interface takes UTF-16 text with an explicit length, so the server URL is widened
        // and its size passed along.
        const std::u16string url = WideFromNarrow(silent.Url());
        DlRequest request = DlCreateRequest(url.data(), static_cast<int32_t>(url.size()));
        DlAttachRequest(task, request);
        // Attaching copies the request (see AttachCopiesTheWholeRequest), so the request handle
        // can be deleted at once.
        DlDeleteRequest(request);
        // 5 is the number of UTF-16 units in "/tmp/".
        DlSetTaskSaveFolder(task, u"/tmp/", 5);
        tasks.push_back(task);
        return task;
    }
    // Every task from NewTask points at this server, so a started task stays running until it is
    // stopped.
    test::CSilentServer silent;
    // Casts the opaque handle to the engine's task object to check state the flat interface does
    // not expose; this is only meaningful while the handle is still alive.
    static CDownloadTask* Inside(DlTask task) { return static_cast<CDownloadTask*>(task); }
    std::vector<DlTask> tasks;
};

TEST_F(InterfaceTest, UnknownHandlesGiveTheDocumentedValues) {
    int local = 0;
    // None of these values is a handle the engine created: null, the address of a local int, and a
    // small made-up address.
    void* handles[] = {nullptr, &local, reinterpret_cast<void*>(0x10)};
    for (void* h : handles) {
        // The buffer starts with 'x' and the cells with 9, so the checks after the getters prove
        // that nothing was written for an unknown handle.
        char16_t buffer[8] = {u'x'};
        EXPECT_EQ(DlGetTaskState(h), DL_STATE_UNKNOWN_HANDLE);
        EXPECT_EQ(DlGetTaskError(h), DL_ERR_UNKNOWN_TASK);
        EXPECT_EQ(DlGetTaskFileSize(h), -1);
        EXPECT_EQ(DlGetTaskDownloadedSize(h), -1);
        EXPECT_EQ(DlGetTaskSpeed(h), 0);
        EXPECT_EQ(DlGetTaskFileName(h, buffer, 7), 0);
        EXPECT_EQ(DlGetTaskTempFilePath(h, buffer, 7), 0);
        EXPECT_EQ(DlGetTaskStateFilePath(h, buffer, 7), 0);
        EXPECT_EQ(DlGetTaskHttpStatus(h), 0);
        EXPECT_EQ(DlGetTaskHttpReason(h, buffer, 7), 0);
        EXPECT_EQ(DlGetTaskConnectionsInUse(h), 0);
        uint8_t cells[4] = {9, 9, 9, 9};
        EXPECT_EQ(DlGetTaskProgressMap(h, cells, 4), 0);
        EXPECT_EQ(cells[0], 9);
        EXPECT_EQ(buffer[0], u'x');
        // Setters and actions ignore them.
        DlSetTaskConnections(h, 3);
        DlSetTaskSaveFolder(h, u"/tmp/", 5);
        DlStartTask(h);
        DlStopTask(h);
        DlAttachRequest(h, h);
        DlSetRequestMethod(h, 1);
        DlSetRequestReferer(h, u"r", 1);
        DlDeleteRequest(h);
        DlDeleteTask(h);
    }
}

TEST_F(InterfaceTest, WithoutInitializeEverythingIsUnknown) {
    DlTask task = NewTask();
    // The task is deleted by hand before cleanup, so it is removed from `tasks` and TearDown will
    // not delete it again.
    tasks.clear();
    DlDeleteTask(task);
    ASSERT_EQ(DlCleanup(), 0);
    EXPECT_EQ(DlCreateTask(1), nullptr);
    EXPECT_EQ(DlCreateRequest(u"http://h/", 9), nullptr);
    EXPECT_EQ(DlGetTaskState(task), DL_STATE_UNKNOWN_HANDLE);
    // With the engine cleaned up, waiting for all tasks returns at once.
    EXPECT_EQ(DlWaitAllTasks(), 0);
    // Initialising again here lets TearDown's DlCleanup still return 0.
    ASSERT_EQ(DlInitialize(), 0);
}

TEST_F(InterfaceTest, NewTaskDefaults) {
    DlTask task = NewTask();
    EXPECT_EQ(DlGetTaskState(task), DL_STATE_NEW);
    EXPECT_EQ(DlGetTaskError(task), 0);
    EXPECT_EQ(DlGetTaskFileSize(task), -1);
    EXPECT_EQ(DlGetTaskDownloadedSize(task), 0);
    EXPECT_EQ(DlGetTaskSpeed(task), 0);
    EXPECT_EQ(Inside(task)->GetConnections(), 5);
    EXPECT_TRUE(Inside(task)->KeepsStateFile());
    // The second task goes into `tasks` so that TearDown deletes it as well.
    tasks.push_back(DlCreateTask(0));
    EXPECT_FALSE(Inside(tasks.back())->KeepsStateFile());
}

TEST_F(InterfaceTest, AttachCopiesTheWholeRequest) {
    // The non-ASCII letter checks the conversion to UTF-8: U+00E9 must be stored as the two bytes
    // C3 A9.
    const std::u16string url = u"http://example.test/f\u00e9.zip";
    DlRequest request = DlCreateRequest(url.data(), static_cast<int32_t>(url.size()));
    DlSetRequestMethod(request, 1);
    DlSetRequestData(request, u"a=1", 3);
    DlSetRequestReferer(request, u"http://ref/", 11);
    DlSetRequestCookie(request, u"k=v", 3);
    DlSetRequestUserName(request, u"user", 4);
    DlSetRequestPassword(request, u"secret", 6);
    DlTask task = NewTask();
    DlAttachRequest(task, request);
    // A change to the request after attaching must not reach the task's copy.
    DlSetRequestReferer(request, u"changed", 7);
    DlDeleteRequest(request);  // the task keeps its copy
    CDownloadRequest copy = Inside(task)->GetRequest();
    EXPECT_EQ(copy.strUrl, "http://example.test/f\xc3\xa9.zip");
    EXPECT_EQ(copy.nMethod, 1);
    EXPECT_EQ(copy.strRequestData, "a=1");
    EXPECT_EQ(copy.strReferer, "http://ref/");
    EXPECT_EQ(copy.strCookie, "k=v");
    EXPECT_EQ(copy.strUserName, "user");
    EXPECT_EQ(copy.strPassword, "secret");
}

// `expected` is the stored URL length in bytes. Null text or a length of zero or less stores an
// empty URL, and a 1 Mi-unit string is kept whole. In the control-character URL, its 14 ASCII
// units give 14 bytes and the lone unit 0xD800 gives three more, so 17.
TEST_F(InterfaceTest, OddStringsAreStoredSafely) {
    const std::u16string huge(1 << 20, u'a');
    const std::u16string control = u"http://h/\x01\x02\r\n\x7f\xd800";
    struct Case {
        const char16_t* text;
        int32_t length;
        size_t expected;
    } cases[] = {{nullptr, 5, 0}, {u"abc", 0, 0}, {u"abc", -4, 0},
                 {huge.data(), static_cast<int32_t>(huge.size()), huge.size()},
                 {control.data(), static_cast<int32_t>(control.size()), 17}};
    // Every setter receives the odd text too, but only the URL length is checked; the other calls
    // must simply not crash.
    for (const Case& c : cases) {
        DlRequest request = DlCreateRequest(c.text, c.length);
        DlSetRequestCookie(request, c.text, c.length);
        DlTask task = NewTask();
        DlAttachRequest(task, request);
        DlSetTaskFileName(task, c.text, c.length);
        DlSetTaskSaveFolder(task, c.text, c.length);
        DlDeleteRequest(request);
        EXPECT_EQ(Inside(task)->GetRequest().strUrl.size(), c.expected);
    }
}

TEST_F(InterfaceTest, StartTwicePostsOneStartAndRunsUntilStopped) {
    DlTask task = NewTask();
    DlStartTask(task);
    DlStartTask(task);
    // Before the network loop has handled the posted start, the getter already reports running.
    EXPECT_EQ(DlGetTaskState(task), DL_STATE_RUNNING);  // start pending is reported as running
    // The empty job on the loop serves as a barrier, so the posted starts have been handled before
    // the internal state is read.
    test::RunOnLoop(Manager()->Loop(), [] {});
    EXPECT_EQ(Inside(task)->GetState(), kStateRunning);
    DlStopTask(task);
    // The stop is handled on the network thread, so its effect is polled for rather than read
    // once.
    ASSERT_TRUE(WaitFor([&] { return DlGetTaskState(task) == 5; }));
    DlStartTask(task);  // a stopped task stays stopped
    test::RunOnLoop(Manager()->Loop(), [] {});
    EXPECT_EQ(DlGetTaskState(task), DL_STATE_STOPPED);
}

TEST_F(InterfaceTest, StopOnNeverStartedTaskStopsIt) {
    DlTask task = NewTask();
    DlStopTask(task);
    ASSERT_TRUE(WaitFor([&] { return DlGetTaskState(task) == 5; }));
    EXPECT_EQ(DlGetTaskError(task), 0);
}

TEST_F(InterfaceTest, WaitAllReturnsAtOnceWhenNothingRuns) {
    DlTask stopped = NewTask();
    // The second task is never started; a new task does not count as running, so the wait below
    // has nothing to wait for.
    NewTask();
    DlStopTask(stopped);
    ASSERT_TRUE(WaitFor([&] { return DlGetTaskState(stopped) == 5; }));
    // Not one wait for a state change: nothing could end it but its timeout.
    const uint64_t waits = StateChanges().Waits();
    EXPECT_EQ(DlWaitAllTasks(), 0);
    EXPECT_EQ(StateChanges().Waits(), waits);
}

TEST_F(InterfaceTest, WaitAllWaitsForStopAll) {
    for (int i = 0; i < 5; ++i) DlStartTask(NewTask());
    // The stop comes once the waiter sleeps on the state changes.
    const uint64_t waits = StateChanges().Waits();
    // If the counter never rises, WaitFor gives up after 10 s and the stop is sent anyway, so the
    // test cannot hang.
    std::thread stopper([waits] {
        WaitFor([waits] { return StateChanges().Waits() > waits; }, 10s);
        DlStopAllTasks();
    });
    EXPECT_EQ(DlWaitAllTasks(), 0);
    stopper.join();
    for (DlTask task : tasks) EXPECT_EQ(DlGetTaskState(task), DL_STATE_STOPPED);
}

TEST_F(InterfaceTest, DeletingStartedTasksIsQuick) {
    // Each delete waits for the network thread; the loop is woken, not polled.
    for (int i = 0; i < 100; ++i) DlStartTask(NewTask());
    const auto start = std::chrono::steady_clock::now();
    for (DlTask task : tasks) DlDeleteTask(task);
    tasks.clear();
    // The 10 s bound is loose on purpose: it catches a delete that polls or sleeps, not small
    // differences in speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(InterfaceTest, FinishedTasksAreDeletedInBatchesRunningOnesAtOnce) {
    // 130 finished tasks (never started or stopped) and one that runs, deleted in a mix.
    for (int i = 0; i < 130; ++i) {
        DlTask task = NewTask();
        // The even-numbered tasks are started and then stopped below, while the odd ones are never
        // started; both kinds count as finished.
        if (i % 2 == 0) DlStartTask(task);
    }
    for (size_t i = 0; i < tasks.size(); i += 2) DlStopTask(tasks[i]);
    EXPECT_EQ(DlWaitAllTasks(), 0);
    DlTask running = NewTask();
    DlStartTask(running);
    // Waiting for an open connection makes sure the last task is really running on the network
    // thread when it is deleted.
    ASSERT_TRUE(WaitFor([&] { return DlGetTaskConnectionsInUse(running) > 0; }, 5s));

    // Loop passes are counted only across the deletes.
    const uint64_t passes = Manager()->Loop().Passes();
    for (DlTask task : tasks) {
        // `tasks` holds 131 handles: 130 finished and the running one. Two batches of 64 take 128
        // of the finished ones, which leaves the 2 that cleanup must destroy.
        DlDeleteTask(task);
        EXPECT_EQ(DlGetTaskState(task), DL_STATE_UNKNOWN_HANDLE);  // gone for the caller at once
    }
    tasks.clear();
    // Two batches of 64 and the running task's own stop each wake the network thread once;
    // one trip per finished task would be 130.
    EXPECT_LT(Manager()->Loop().Passes() - passes, 20u);
    // The two finished tasks still waiting for a batch are destroyed by the cleanup (the
    // leak checker of the sanitizer build sees any that is not).
}

TEST_F(InterfaceTest, IdleEngineWithManyTasksDoesNotSpin) {
    for (int i = 0; i < 100; ++i) {
        DlTask task = NewTask();
        // Half the tasks are started; they connect to the silent server and stay running for the
        // whole measurement.
        if (i % 2 == 0) DlStartTask(task);
    }
    test::RunOnLoop(Manager()->Loop(), [] {});
    // Running tasks only publish statistics every 200 ms: a few hundred cheap passes a
    // second, far from a spinning loop.
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
    };
    const double before = cpu();
    const uint64_t passes = Manager()->Loop().Passes();
    std::this_thread::sleep_for(1200ms);
    // 120 ms is one tenth of the 1200 ms sleep.
    EXPECT_LT(cpu() - before, 120.0);
    EXPECT_LE(Manager()->Loop().Passes() - passes, 400u);
}

TEST_F(InterfaceTest, DeleteFromStateFileTaskAndRequestTwice) {
    // The test does not check whether creation from the state file succeeded; it only checks that
    // deleting each handle twice does no harm.
    DlTask task = DlCreateTaskFromStateFile(u"/tmp/x.cfg", 10);
    DlRequest request = DlCreateRequest(u"http://h/", 9);
    DlDeleteRequest(request);
    DlDeleteRequest(request);  // now unknown
    DlDeleteTask(task);
    DlDeleteTask(task);
    EXPECT_EQ(DlGetTaskState(task), DL_STATE_UNKNOWN_HANDLE);
}

TEST_F(InterfaceTest, ErrorTextFollowsTheCopyRule) {
    struct Case {
        int32_t code;
        std::u16string text;
    } cases[] = {{DL_ERR_HTTP_RANGE_IGNORED, u"server ignored the byte range"},
                 {111, u"connection refused"},
                 {DL_ERR_HOST_NOT_FOUND, u"host not found"},
                 {DL_ERR_UNKNOWN_TASK, u"unknown task"},
                 {-5, u"unknown error"},
                 {987654321, u"unknown error"}};
    for (const Case& c : cases) {
        char16_t buffer[128] = {};
        // A capacity of 127 leaves the last of the 128 zeroed units unused.
        const int32_t n = DlGetErrorText(c.code, buffer, 127);
        EXPECT_EQ(std::u16string(buffer, n), c.text) << c.code;
    }
    char16_t small[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
    // A capacity of 4 copies exactly "conn" and returns 4, leaving the other two '#' untouched. A
    // null buffer or a zero capacity returns 0.
    EXPECT_EQ(DlGetErrorText(111, small, 4), 4);
    EXPECT_EQ(std::u16string(small, 6), u"conn##");  // exactly the capacity, no terminator
    EXPECT_EQ(DlGetErrorText(111, nullptr, 4), 0);
    EXPECT_EQ(DlGetErrorText(111, small, 0), 0);
}

TEST_F(InterfaceTest, SettingsStoreConvertedValues) {
    // Restores the default settings, which the FTP name and password checks confirm.
    GlobalSettings().ResetForTesting();
    EXPECT_EQ(GlobalSettings().GetFtpUserName(), "anonymous");
    EXPECT_EQ(GlobalSettings().GetFtpPassword(), "user@example.com");
    DlSetUserAgent(u"Agent/1", 7);
    DlSetRetryTimes(3);
    DlSetRetryInterval(9);
    DlSetBufferSize(4096);
    // A negative limit is ignored, leaving the reset value of 0. A limit of 0 turns limiting off
    // and is stored as -1.
    DlSetSpeedLimit(-5);
    EXPECT_EQ(GlobalSettings().GetSpeedLimit(), 0);
    DlSetSpeedLimit(0);
    EXPECT_EQ(GlobalSettings().GetSpeedLimit(), -1);
    DlSetSpeedLimit(1000);
    EXPECT_EQ(GlobalSettings().GetSpeedLimit(), 1000);
    EXPECT_EQ(GlobalSettings().GetUserAgent(), "Agent/1");
    EXPECT_EQ(GlobalSettings().GetRetryTimes(), 3);
    EXPECT_EQ(GlobalSettings().GetRetryInterval(), 9);
    EXPECT_EQ(GlobalSettings().GetBufferSize(), 4096);
    // Both the settings and the engine's limiter are reset, so later tests start from the
    // defaults.
    GlobalSettings().ResetForTesting();
    SpeedLimiter().Reset();
}

// A port number is taken whole or not at all: 70000 is not port 4464. A proxy without a usable
// port stays a proxy (port 0, which no connection reaches), never a way around it.
TEST_F(InterfaceTest, ProxyPortOutsideItsRangeIsNotCut) {
    struct TCase {
        int32_t type;
        int32_t port;
        bool taken;
    };
    // With type 0 any port is accepted. Any other type takes only ports 1 to 65535; 0, 65536,
    // 70000 and -1 are refused.
    const TCase cases[] = {
        {3, 8080, true}, {3, 1, true},      {2, 65535, true},  {0, 0, true},
        {3, 0, false},   {3, 65536, false}, {3, 70000, false}, {1, -1, false},
        {0, 99999, true},  // no proxy: its port is not used
    };
    for (const TCase& c : cases) {
        ProxySettings().ResetForTesting();
        // A proxy on port 1080 is set first, so a refused port shows up as 0 rather than as the
        // earlier 1080.
        DlSetProxy(2, u"before", 6, 1080);
        DlSetProxy(c.type, u"proxy.local", 11, c.port);
        const TProxyRoute route = ProxySettings().Route();
        EXPECT_EQ(route.type, c.type) << c.port;
        // A refused port still stores the new type and host; only the port becomes 0.
        EXPECT_EQ(route.host, c.type == 0 ? "" : "proxy.local") << c.type << " " << c.port;
        EXPECT_EQ(route.port, c.taken && c.type != 0 ? c.port : 0) << c.type << " " << c.port;
        // Calling SetProxy directly reports whether the port was taken, and it does so for every
        // case in the table.
        EXPECT_EQ(ProxySettings().SetProxy(c.type, "proxy.local", c.port), c.taken)
            << c.type << " " << c.port;
    }
    ProxySettings().ResetForTesting();
}

TEST_F(InterfaceTest, SpeedLimitResizesTheEngineLimiter) {
    DlSetSpeedLimit(10240);
    // The limiter's quota follows the byte limit exactly.
    EXPECT_EQ(SpeedLimiter().Quota(), 10240u);
    DlSetSpeedLimit(-5);
    // A negative limit leaves both the setting and the quota as they were.
    EXPECT_EQ(SpeedLimiter().Quota(), 10240u);
    DlSetSpeedLimit(0);
    EXPECT_EQ(GlobalSettings().GetSpeedLimit(), -1);
    // A limit of 0 makes the limiter unlimited.
    EXPECT_EQ(SpeedLimiter().Quota(), CSpeedLimiter::kUnlimited);
    GlobalSettings().ResetForTesting();
    SpeedLimiter().Reset();
}

// A file-size limit must fail a write (EFBIG), not kill the program: the engine ignores
// SIGXFSZ, unless the program handles it itself.
void CountFileSizeSignal(int) {}

TEST(InterfaceSignalTest, InitializeIgnoresTheFileSizeSignalUnlessHandled) {
    // `old` holds the SIGXFSZ disposition from before the test, so it can be restored at the end.
    struct sigaction old {}, set {}, now {};
    ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &old), 0);
    struct TCase {
        void (*before)(int);
        void (*after)(int);
    } cases[] = {{SIG_DFL, SIG_IGN}, {SIG_IGN, SIG_IGN}, {CountFileSizeSignal, CountFileSizeSignal}};
    for (const TCase& c : cases) {
        set.sa_handler = c.before;
        // `set` is value-initialised, so sa_flags stays 0 and only the handler differs between
        // cases.
        sigemptyset(&set.sa_mask);
        ASSERT_EQ(sigaction(SIGXFSZ, &set, nullptr), 0);
        // This test does not use the fixture, so it initialises and cleans up the engine once per
        // case itself.
        ASSERT_EQ(DlInitialize(), 0);
        ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, c.after);
        EXPECT_EQ(DlCleanup(), 0);
    }
    sigaction(SIGXFSZ, &old, nullptr);
}

TEST_F(InterfaceTest, LowestSpeedLimitKeepsGoodValuesOnly) {
    GlobalSettings().ResetForTesting();
    struct Case {
        int32_t bytes, seconds;
        int32_t storedBytes, storedSeconds;
    } cases[] = {
        {-1, -1, 1024, 60},  // the default stays
        {2048, 10, 2048, 10},
        {-5, 30, 2048, 10},  // a negative value is ignored as a whole
        {100, -1, 2048, 10},
        {0, 60, 0, 60},      // off
        {512, 0, 512, 0},    // off
    };
    for (const Case& c : cases) {
        // The cases run in sequence, so an ignored pair leaves the values stored by the case
        // before. A negative value in either field drops the whole pair, while 0 in either field
        // is stored as given.
        DlSetLowestSpeedLimit(c.bytes, c.seconds);
        const CGlobalSettings::TLowestSpeed stored = GlobalSettings().GetLowestSpeedLimit();
        EXPECT_EQ(stored.bytes, c.storedBytes) << c.bytes << "/" << c.seconds;
        EXPECT_EQ(stored.seconds, c.storedSeconds) << c.bytes << "/" << c.seconds;
    }
    GlobalSettings().ResetForTesting();
}

}  // namespace
}  // namespace orv
