// Whole downloads through the flat interface against a real nginx and our fault-injecting
// server: byte-exact results, unknown sizes, servers that misbehave, and bad input.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>

#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "io/Resolver.h"
#include "orvanth.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"
#include "support/Nginx.h"
#include "support/NginxSuite.h"
#include "support/SilentServer.h"
#include "support/TestData.h"

namespace orv {
namespace {

using namespace test;

class EngineTest : public CEngineFixture {};

class NginxDownloadTest : public CNginxSuite<NginxDownloadTest> {
public:
    static TNginxOptions NginxOptions() { return TNginxOptions{4 * 1024 * 1024}; }
};

TEST_F(NginxDownloadTest, SizesAndConnectionCountsAreByteExact) {
    const int64_t sizes[] = {1, 4095, 4097, (1 << 20) + 1, 37 * 1024 * 1024 + 123};
    const int counts[] = {1, 5, 20};
    for (int64_t size : sizes) {
        const std::string name = "f" + std::to_string(size) + ".bin";
        const std::string sha = nginx->AddFile(name, size, static_cast<uint32_t>(size));
        for (int n : counts) {
            const std::string local = std::to_string(n) + "-" + name;
            TDownloadResult r =
                RunDownload({nginx->Url("/" + name), folder.Path(), local, n});
            ASSERT_EQ(r.state, DL_STATE_COMPLETED) << name << " n=" << n << " error " << r.error;
            EXPECT_EQ(r.size, size);
            EXPECT_EQ(r.downloaded, size);
            EXPECT_EQ(FileSha256(folder.Path() + local), sha) << name << " n=" << n;
            EXPECT_FALSE(FileExists(folder.Path() + local + ".tmp"));
            EXPECT_FALSE(FileExists(folder.Path() + local + ".cfg"));
        }
    }
}

TEST_F(NginxDownloadTest, LargeFileWithManyConnections) {
    const int64_t size = 300LL * 1024 * 1024;
    const std::string sha = nginx->AddFile("large.bin", size, 300);
    TDownloadResult r = RunDownload({nginx->Url("/large.bin"), folder.Path(), "", 20}, 600000);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(r.name, "large.bin");
    EXPECT_EQ(FileSha256(folder.Path() + "large.bin"), sha);
}

TEST_F(NginxDownloadTest, EmptyFileCompletesEmpty) {
    nginx->AddFile("empty.bin", "");
    TDownloadResult r = RunDownload({nginx->Url("/empty.bin"), folder.Path(), "", 5});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSize(folder.Path() + "empty.bin"), 0);
}

TEST_F(NginxDownloadTest, ServerWithoutRangesFallsBackToOneConnection) {
    const std::string sha = nginx->AddFile("noranges.bin", 3 * 1024 * 1024 + 7, 77);
    TDownloadResult r =
        RunDownload({nginx->Url("/norange/noranges.bin"), folder.Path(), "", 8});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + "noranges.bin"), sha);
}

TEST_F(NginxDownloadTest, ExistingNamesAreNeverReplaced) {
    const std::string sha = nginx->AddFile("setup.exe", 5000, 5);
    std::ofstream(folder.Path() + "setup.exe") << "mine";
    std::ofstream(folder.Path() + "(1)setup.exe.tmp") << "someone's";
    TDownloadResult r = RunDownload({nginx->Url("/setup.exe"), folder.Path(), "", 2});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(r.name, "(2)setup.exe");
    EXPECT_EQ(FileSha256(folder.Path() + "(2)setup.exe"), sha);
    std::ifstream mine(folder.Path() + "setup.exe");
    std::string text;
    mine >> text;
    EXPECT_EQ(text, "mine");
}

TEST_F(NginxDownloadTest, StopAndResumeGiveTheExactFile) {
    // /slow/ is limited to 4 MiB/s per connection, so stops land in the middle.
    const int64_t size = 6 * 1024 * 1024 + 999;
    const std::string sha = nginx->AddFile("resume.bin", size, 9);
    TDownloadOrder spec{nginx->Url("/slow/resume.bin"), folder.Path(), "resume.bin", 4};
    const int delays[] = {150, 400, 90, 700};
    TDownloadResult r;
    for (int delay : delays) {
        DlTask task = StartDownload(spec);
        usleep(delay * 1000);
        DlStopTask(task);
        r = WaitForDownload(task);
        DlDeleteTask(task);
        if (r.state == DL_STATE_COMPLETED) break;
        ASSERT_EQ(r.state, DL_STATE_STOPPED) << r.error;
        if (!r.statePath.empty() && FileExists(r.statePath)) spec.resumeFrom = r.statePath;
    }
    if (r.state != DL_STATE_COMPLETED) r = RunDownload(spec);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(r.name, "resume.bin");
    EXPECT_EQ(FileSha256(folder.Path() + "resume.bin"), sha);
    EXPECT_FALSE(FileExists(folder.Path() + "resume.bin.cfg"));
}

TEST_F(NginxDownloadTest, AStopKeepsEveryByteThatArrived) {
    // Bytes are committed to the state file only after a flush; a stop flushes first, so a
    // resume goes on from where the stop happened, not from the last periodic save.
    // Two connections: the second one asks for a range, which proves that ranges work (a
    // state saved before that is resumed from offset 0).
    const std::string sha = nginx->AddFile("kept.bin", 12 * 1024 * 1024, 12);
    TDownloadOrder spec{nginx->Url("/slow/kept.bin"), folder.Path(), "kept.bin", 2};
    DlTask task = StartDownload(spec);
    for (int i = 0; i < 10000 && DlGetTaskDownloadedSize(task) < 3 * 1024 * 1024; ++i)
        usleep(1000);
    DlStopTask(task);
    TDownloadResult stopped = WaitForDownload(task);
    DlDeleteTask(task);
    ASSERT_EQ(stopped.state, DL_STATE_STOPPED);
    ASSERT_GE(stopped.downloaded, 3 * 1024 * 1024);
    spec.resumeFrom = stopped.statePath;
    DlTask resumed = StartDownload(spec);
    for (int i = 0; i < 5000 && DlGetTaskFileSize(resumed) < 0; ++i) usleep(1000);
    EXPECT_GE(DlGetTaskDownloadedSize(resumed), 3 * 1024 * 1024 - 256 * 1024);
    TDownloadResult r = WaitForDownload(resumed);
    DlDeleteTask(resumed);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + "kept.bin"), sha);
}

TEST_F(NginxDownloadTest, ResumeWithoutItsDataFileFails) {
    nginx->AddFile("gone.bin", 8 * 1024 * 1024, 3);
    TDownloadOrder spec{nginx->Url("/slow/gone.bin"), folder.Path(), "gone.bin", 2};
    DlTask task = StartDownload(spec);
    ASSERT_TRUE(FileExists(folder.Path()) );
    // The state file is written by the stop at the latest.
    for (int i = 0; i < 2000 && !FileExists(folder.Path() + "gone.bin.tmp"); ++i) usleep(1000);
    DlStopTask(task);
    TDownloadResult stopped = WaitForDownload(task);
    DlDeleteTask(task);
    ASSERT_EQ(stopped.state, DL_STATE_STOPPED);
    ASSERT_TRUE(FileExists(folder.Path() + "gone.bin.cfg"));
    unlink((folder.Path() + "gone.bin.tmp").c_str());
    spec.resumeFrom = folder.Path() + "gone.bin.cfg";
    TDownloadResult r = RunDownload(spec);
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, DL_ERR_TEMP_FILE_MISSING);
}

class FaultServerTest : public EngineTest {
protected:
    std::string Expected(const THttpRoute& route) { return CHttpTestServer::Entity(route); }
    std::string Local(const std::string& name) { return folder.Path() + name; }
    CHttpTestServer server;
};

TEST_F(FaultServerTest, UnknownSizeBodiesCompleteOnlyOnACleanEnd) {
    struct Case {
        const char* name;
        bool chunked;
        int64_t cutAt;
        THttpRoute::TEnd end;
        int32_t state;
    } cases[] = {
        {"chunked", true, -1, THttpRoute::EndClose, 3},
        {"close-delimited", false, -1, THttpRoute::EndClose, 3},
        {"chunked-cut", true, 30000, THttpRoute::EndClose, 4},
        {"chunked-reset", true, 30000, THttpRoute::EndReset, 4},
        {"close-delimited-reset", false, 30000, THttpRoute::EndReset, 4},
    };
    for (const Case& c : cases) {
        THttpRoute route;
        route.size = 100000 + 17;
        route.seed = 11;
        route.chunked = c.chunked;
        route.sendLength = false;
        route.honourRanges = false;
        route.cutAt = c.cutAt;
        route.end = c.end;
        const std::string target = std::string("/") + c.name;
        server.SetRoute(target, route);
        TDownloadResult r = RunDownload({server.Url(target), folder.Path(), c.name, 3});
        ASSERT_EQ(r.state, c.state) << c.name << " error " << r.error;
        if (c.state == DL_STATE_COMPLETED) {
            EXPECT_EQ(FileSha256(Local(c.name)), Sha256Hex(Expected(route))) << c.name;
        } else {
            EXPECT_NE(r.error, 0) << c.name;
            EXPECT_FALSE(FileExists(Local(c.name))) << c.name;
        }
    }
}

TEST_F(FaultServerTest, FailingConnectionsAreCoveredByTheOthers) {
    THttpRoute route;
    route.size = 2 * 1024 * 1024 + 5;
    route.seed = 21;
    server.SetRoute("/f.bin", route);
    server.FailConnection(2);
    server.FailConnection(3);
    server.FailConnection(5);
    TDownloadResult r = RunDownload({server.Url("/f.bin"), folder.Path(), "", 6});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(Local("f.bin")), Sha256Hex(Expected(route)));
}

TEST_F(FaultServerTest, RedirectsAreFollowedAndNameTheFile) {
    THttpRoute target;
    target.size = 70000;
    target.seed = 31;
    server.SetRoute("/files/real.zip", target);
    THttpRoute hop;
    hop.status = 302;
    hop.reason = "Found";
    hop.body = "";
    hop.fields = {{"Location", "files/real.zip"}};
    server.SetRoute("/get.php?id=1", hop);
    TDownloadResult r = RunDownload({server.Url("/get.php?id=1"), folder.Path(), "", 3});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(r.name, "real.zip");
    EXPECT_EQ(FileSha256(Local("real.zip")), Sha256Hex(Expected(target)));
}

TEST_F(FaultServerTest, ATotalSizeThatChangesIsNeverMixedIn) {
    THttpRoute route;
    route.size = 3 * 1024 * 1024;
    route.rangeTotalDelta = 1000;  // 206 answers claim another total
    // Slow enough that the other connections answer before the first one brings everything;
    // a first answer that completes the file alone is a correct download.
    route.dripBytes = 64 * 1024;
    route.dripDelayMs = 5;
    server.SetRoute("/moving.bin", route);
    TDownloadResult r = RunDownload({server.Url("/moving.bin"), folder.Path(), "", 4});
    // Each 206 with the other total is refused before a byte of it is written; the 200 may
    // still bring the whole file.
    if (r.state == DL_STATE_COMPLETED) {
        EXPECT_EQ(FileSha256(Local("moving.bin")), Sha256Hex(Expected(route)));
    } else {
        EXPECT_EQ(r.state, DL_STATE_FAILED);
        EXPECT_EQ(r.error, DL_ERR_SIZE_CHANGED);
    }
    bool ranged = false;
    for (const TRecordedRequest& request : server.Requests())
        ranged = ranged || request.fields.count("Range") > 0;
    EXPECT_TRUE(ranged);
}

TEST_F(FaultServerTest, HttpErrorsFailWithTheirClass) {
    struct Case {
        int status;
        int32_t code;
    } cases[] = {{404, DL_ERR_HTTP_CLIENT_ERROR},
                 {503, DL_ERR_HTTP_SERVER_ERROR},
                 {302, DL_ERR_HTTP_REDIRECT}};
    for (const Case& c : cases) {
        THttpRoute route;
        route.status = c.status;
        route.body = "no";
        const std::string target = "/status" + std::to_string(c.status);
        server.SetRoute(target, route);
        TDownloadResult r = RunDownload({server.Url(target), folder.Path(), "", 2});
        EXPECT_EQ(r.state, DL_STATE_FAILED) << c.status;
        EXPECT_EQ(r.error, c.code) << c.status;
    }
}

TEST_F(FaultServerTest, ServerProposedNameIsUsed) {
    THttpRoute route;
    route.size = 1000;
    route.fields = {{"Content-Disposition", "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf"}};
    server.SetRoute("/download.php?id=7", route);
    TDownloadResult r = RunDownload({server.Url("/download.php?id=7"), folder.Path(), "", 1});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(r.name, "r\xc3\xa9sum\xc3\xa9.pdf");
    EXPECT_TRUE(FileExists(Local("r\xc3\xa9sum\xc3\xa9.pdf")));
}

TEST_F(EngineTest, BadInputFailsCleanly) {
    struct Case {
        std::string url;
        std::string folder;
        int32_t code;
    } cases[] = {
        {"not a url", folder.Path(), DL_ERR_BAD_URL},
        {"gopher://h/x", folder.Path(), 10001012},
        {"http://127.0.0.1:1/x.bin", folder.Path(), 111},
    };
    for (const Case& c : cases) {
        TDownloadResult r = RunDownload({c.url, c.folder, "", 2});
        EXPECT_EQ(r.state, DL_STATE_FAILED) << c.url;
        EXPECT_EQ(r.error, c.code) << c.url;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST_F(FaultServerTest, UnwritableFolderFailsWithTheSystemError) {
    THttpRoute route;
    route.size = 5000;
    server.SetRoute("/x.bin", route);
    TDownloadResult r = RunDownload({server.Url("/x.bin"), folder.Path() + "missing/", "", 2});
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, ENOENT);
}

TEST_F(FaultServerTest, FullDiskFailsWithTheSystemError) {
    const std::string small = folder.Path() + "small/";
    mkdir(small.c_str(), 0700);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    THttpRoute route;
    route.size = 4 * 1024 * 1024;
    server.SetRoute("/big.bin", route);
    TDownloadResult r = RunDownload({server.Url("/big.bin"), small, "", 3});
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, ENOSPC);
    umount2(small.c_str(), MNT_DETACH);
}

// A connection receives many sub-blocks into one buffer before it hands them over; when its
// answer is cut, the whole sub-blocks it received are kept and the retry asks only for the
// rest. Every answer here is cut after 100000 bytes, so the download moves on 12 sub-blocks
// (98304 bytes) per request and still completes: no request may start anywhere else.
TEST_F(FaultServerTest, ACutAnswerKeepsTheWholeSubBlocksItBrought) {
    THttpRoute route;
    route.size = 1024 * 1024 + 5;  // 8 KiB sub-blocks
    route.seed = 31;
    route.cutAt = 100000;
    route.end = THttpRoute::EndClose;
    server.SetRoute("/cut.bin", route);
    TDownloadResult r = RunDownload({server.Url("/cut.bin"), folder.Path(), "cut.bin", 1});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(Local("cut.bin")), Sha256Hex(Expected(route)));
    const std::vector<TRecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 11u);
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto range = requests[i].fields.find("Range");
        const std::string expected = "bytes=" + std::to_string(i * 98304) + "-";
        if (i == 0 && range == requests[i].fields.end()) continue;
        ASSERT_NE(range, requests[i].fields.end()) << "request " << i;
        EXPECT_EQ(range->second, expected) << "request " << i;
    }
}

// Slow streams are handed over in whole sub-blocks, and the bytes of the sub-block under way
// stay with the connection: with drips that never end on a sub-block boundary, every hand-over
// leaves such a tail, in buffers that are mostly empty and in ones that are mostly full.
TEST_F(FaultServerTest, SlowHandOversKeepTheUnfinishedSubBlock) {
    struct Case {
        size_t drip;
        int delayMs;
    } cases[] = {{5000, 30}, {70001, 120}};
    uint32_t seed = 40;
    for (const Case& c : cases) {
        THttpRoute route;
        route.size = 300001;
        route.seed = ++seed;
        route.dripBytes = c.drip;
        route.dripDelayMs = c.delayMs;
        const std::string name = "slow" + std::to_string(c.drip) + ".bin";
        server.SetRoute("/" + name, route);
        TDownloadResult r = RunDownload({server.Url("/" + name), folder.Path(), name, 1});
        ASSERT_EQ(r.state, DL_STATE_COMPLETED) << c.drip << ": " << r.error;
        EXPECT_EQ(FileSha256(Local(name)), Sha256Hex(Expected(route))) << c.drip;
    }
}

// A slow server fills a connection's buffer slowly; its whole sub-blocks are handed over
// anyway, so progress shows long before a buffer's worth has arrived.
TEST_F(FaultServerTest, ASlowServerShowsProgressBeforeABufferFills) {
    THttpRoute route;
    route.size = 400000;
    route.seed = 32;
    route.dripBytes = 4096;
    route.dripDelayMs = 100;  // 40 KB/s: 128 KiB would take more than 3 s
    server.SetRoute("/drip.bin", route);
    DlTask task = StartDownload({server.Url("/drip.bin"), folder.Path(), "drip.bin", 1});
    int64_t downloaded = 0;
    for (int i = 0; i < 1000 && downloaded <= 0; ++i) {
        usleep(10 * 1000);
        downloaded = DlGetTaskDownloadedSize(task);
    }
    EXPECT_GT(downloaded, 0);
    EXPECT_LT(downloaded, 128 * 1024);
    DlStopTask(task);
    EXPECT_EQ(WaitForDownload(task).state, DL_STATE_STOPPED);
    DlDeleteTask(task);
}

// A caller waiting for state changes wakes when a download ends, not on a later poll.
TEST_F(FaultServerTest, AWaiterWakesWhenADownloadEnds) {
    uint32_t seen = 0;
    DlWaitTaskStateChange(&seen, 0);  // catch up with earlier changes
    EXPECT_EQ(DlWaitTaskStateChange(&seen, 20), 0);  // nothing happens: it times out
    THttpRoute route;
    route.size = 5000;
    server.SetRoute("/w.bin", route);
    DlTask task = StartDownload({server.Url("/w.bin"), folder.Path(), "w.bin", 1});
    int32_t state = DlGetTaskState(task);
    for (int i = 0; i < 100 && state != 3 && state != 4; ++i) {
        // A long timeout: only a change ends each wait early.
        EXPECT_EQ(DlWaitTaskStateChange(&seen, 60000), 1);
        state = DlGetTaskState(task);
    }
    EXPECT_EQ(state, DL_STATE_COMPLETED);
    EXPECT_EQ(DlWaitTaskStateChange(nullptr, 0), 0);
    DlDeleteTask(task);
}

TEST_F(EngineTest, AServerThatNeverAnswersTimesOut) {
    CSilentServer silent;
    GlobalSettings().SetStallTimeout(300);
    DlSetRetryTimes(1);
    TDownloadResult r = RunDownload({silent.Url(), folder.Path(), "", 2}, 20000);
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, ETIMEDOUT);
}

TEST_F(FaultServerTest, AStalledBodyTimesOutAndTheRetryFinishes) {
    THttpRoute route;
    route.size = 300000;
    route.seed = 3;
    route.cutAt = 100000;
    route.end = THttpRoute::EndStall;
    server.SetRoute("/stall.bin", route);
    GlobalSettings().SetStallTimeout(300);
    // The first answer stalls; the retry at the stream position gets the rest.
    std::thread fix([&] {
        usleep(100 * 1000);
        THttpRoute good = route;
        good.cutAt = -1;
        server.SetRoute("/stall.bin", good);
    });
    TDownloadResult r = RunDownload({server.Url("/stall.bin"), folder.Path(), "", 1}, 20000);
    fix.join();
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(Local("stall.bin")), Sha256Hex(Expected(route)));
}

// Answers that a retry would only repeat end the download at once. The retry interval is an
// hour here, so a download that waited for a retry would outlast the deadline.
TEST_F(FaultServerTest, PermanentAnswersFailWithoutWaitingForARetry) {
    DlSetRetryTimes(10);
    DlSetRetryInterval(3600);
    struct Case {
        int status;
        const char* reason;
        std::vector<std::pair<std::string, std::string>> fields;
    } cases[] = {
        {404, "Not Found", {}},
        {410, "Gone", {}},
        {401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"files\""}}},
        {403, "Forbidden", {}},
    };
    for (const Case& c : cases) {
        THttpRoute route;
        route.status = c.status;
        route.reason = c.reason;
        route.fields = c.fields;
        route.body = "no";
        const std::string target = "/gone" + std::to_string(c.status);
        server.SetRoute(target, route);
        TDownloadResult r = RunDownload({server.Url(target), folder.Path(), "", 3}, 30000);
        EXPECT_EQ(r.state, DL_STATE_FAILED) << c.status;
        EXPECT_EQ(r.error, DL_ERR_HTTP_CLIENT_ERROR) << c.status;
        int asked = 0;
        for (const TRecordedRequest& request : server.Requests()) asked += request.target == target;
        EXPECT_EQ(asked, 1) << c.status;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

std::string HttpDate(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// Busy and failing answers keep the retry rules: the first answer of each row refuses, the
// next one brings the file.
struct TRefusalCase {
    int status;
    const char* reason;
    std::string retryAfter;  // empty: none
};

class RefusedOnceTest : public FaultServerTest {
protected:
    void Run(const std::vector<TRefusalCase>& cases) {
        DlSetRetryTimes(10);
        for (const TRefusalCase& c : cases) {
            THttpRoute good;
            good.size = 50000;
            good.seed = static_cast<uint32_t>(60 + ++row);
            THttpRoute refusal;
            refusal.status = c.status;
            refusal.reason = c.reason;
            refusal.body = "later";
            if (!c.retryAfter.empty()) refusal.fields = {{"Retry-After", c.retryAfter}};
            const std::string target = "/busy" + std::to_string(row);
            server.SetRoute(target, refusal);
            server.SetRequestHook([&](const TRecordedRequest& request) {
                if (request.target == target) server.SetRoute(target, good);
            });
            const std::string name = "busy" + std::to_string(row) + ".bin";
            TDownloadResult r = RunDownload({server.Url(target), folder.Path(), name, 1}, 30000);
            server.SetRequestHook(nullptr);
            ASSERT_EQ(r.state, DL_STATE_COMPLETED)
                << c.status << " " << c.retryAfter << ": " << r.error;
            EXPECT_EQ(FileSha256(Local(name)), Sha256Hex(Expected(good))) << c.status;
            int asked = 0;
            for (const TRecordedRequest& request : server.Requests())
                asked += request.target == target;
            EXPECT_EQ(asked, 2) << c.status << " " << c.retryAfter;
        }
    }
    int row = 0;
};

// A Retry-After shortens the hour-long retry interval to what the server asked for.
TEST_F(RefusedOnceTest, RetryAfterIsHonouredUpToTheRetryInterval) {
    DlSetRetryInterval(3600);
    Run({{503, "Service Unavailable", HttpDate(std::time(nullptr) + 2)},
         {503, "Service Unavailable", "1"},
         {429, "Too Many Requests", "1"}});
}

// Without one the retry interval (1 s here) is waited.
TEST_F(RefusedOnceTest, TemporaryAnswersWaitTheRetryInterval) {
    DlSetRetryInterval(1);
    Run({{503, "Service Unavailable", ""},
         {408, "Request Timeout", ""},
         {500, "Internal Server Error", ""},
         {502, "Bad Gateway", ""}});
}

// A server that allows two connections per client refuses the others with 503 (or 429). Each
// extra connection then ends without a counted failure, and once one was refused the download
// opens no more for a while: it goes on with the two it has. So at most the six extra
// connections opened before the first refusal came back are refused (the grace of the test
// server spares the kept ones when they reconnect elsewhere). Counted retries, one second
// apart here, would be refused again every second, and so would new connections opened
// without a pause.
TEST_F(FaultServerTest, AConnectionLimitEndsOnlyTheExtraConnections) {
    DlSetRetryTimes(10);
    DlSetRetryInterval(1);
    for (int status : {503, 429}) {
        CHttpTestServer limited;
        THttpRoute route;
        route.size = 3 * 1024 * 1024 + 11;
        route.seed = static_cast<uint32_t>(status);
        route.dripBytes = 64 * 1024;
        route.dripDelayMs = 100;  // two connections take about 2.5 s
        route.busyLimit = 2;
        route.busyStatus = status;
        limited.SetRoute("/limited.bin", route);
        const std::string name = "limited" + std::to_string(status) + ".bin";
        TDownloadResult r =
            RunDownload({limited.Url("/limited.bin"), folder.Path(), name, 8}, 60000);
        ASSERT_EQ(r.state, DL_STATE_COMPLETED) << status << ": " << r.error;
        EXPECT_EQ(FileSha256(Local(name)), Sha256Hex(Expected(route))) << status;
        EXPECT_GE(limited.BusyAnswers(), 1) << status;
        EXPECT_LE(limited.BusyAnswers(), 6) << status;
    }
}

// The lowest speed: a connection whose body trickles in fails with ETIMEDOUT and is retried,
// unless the user's own speed limit is what holds it back. 4 KiB a second is asked for here;
// the server sends 1000 bytes a second.
class LowestSpeedTest : public FaultServerTest {
protected:
    void SetUp() override {
        FaultServerTest::SetUp();
        DlSetLowestSpeedLimit(4096, 1);
        DlSetRetryTimes(1);
        trickle.size = 20000;
        trickle.seed = 71;
        trickle.dripBytes = 100;
        trickle.dripDelayMs = 100;
        server.SetRoute("/trickle.bin", trickle);
    }
    void TearDown() override {
        DlSetSpeedLimit(0);
        FaultServerTest::TearDown();
    }
    THttpRoute trickle;
};

TEST_F(LowestSpeedTest, ATrickleFailsWithATimeoutAfterItsRetry) {
    TDownloadResult r = RunDownload({server.Url("/trickle.bin"), folder.Path(), "t.bin", 1}, 30000);
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, ETIMEDOUT);
    EXPECT_EQ(server.Requests().size(), 2u);  // the first request and its one retry
}

// The lowest speed bounds the wait for the head too: a server that accepts and never answers
// fails each attempt after the lowest speed's window (1 s), not after the stall timeout.
TEST_F(LowestSpeedTest, ASilentServerFailsItsWindowBeforeTheStallTimeout) {
    CSilentServer silent;
    GlobalSettings().SetStallTimeout(60000);
    TDownloadResult r = RunDownload({silent.Url(), folder.Path(), "", 2}, 10000);
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, ETIMEDOUT);
}

TEST_F(LowestSpeedTest, TheRetryOfATrickleFinishesTheDownload) {
    THttpRoute fast = trickle;
    fast.dripBytes = 0;
    server.SetRequestHook([&](const TRecordedRequest&) { server.SetRoute("/trickle.bin", fast); });
    TDownloadResult r = RunDownload({server.Url("/trickle.bin"), folder.Path(), "t.bin", 1}, 30000);
    server.SetRequestHook(nullptr);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(Local("t.bin")), Sha256Hex(Expected(trickle)));
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(LowestSpeedTest, TheUsersSpeedLimitBelowItIsNoTrickle) {
    trickle.size = 1500;
    server.SetRoute("/trickle.bin", trickle);
    DlSetSpeedLimit(500);
    TDownloadResult r = RunDownload({server.Url("/trickle.bin"), folder.Path(), "t.bin", 1}, 30000);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(Local("t.bin")), Sha256Hex(Expected(trickle)));
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(LowestSpeedTest, ASpeedLimitThatHoldsNothingBackExcusesNothing) {
    DlSetSpeedLimit(1024 * 1024);
    TDownloadResult r = RunDownload({server.Url("/trickle.bin"), folder.Path(), "t.bin", 1}, 30000);
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, ETIMEDOUT);
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(LowestSpeedTest, TurnedOffItLetsATrickleFinish) {
    DlSetLowestSpeedLimit(0, 1);
    trickle.size = 1500;
    server.SetRoute("/trickle.bin", trickle);
    TDownloadResult r = RunDownload({server.Url("/trickle.bin"), folder.Path(), "t.bin", 1}, 30000);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A name that does not exist fails at once; a lookup that may work later is retried.
TEST_F(EngineTest, AHostThatDoesNotExistFailsAtOnce) {
    DlSetRetryTimes(10);
    DlSetRetryInterval(3600);
    std::atomic<int> missing{0}, flaky{0};
    EngineResolver().SetLookupFunction([&](const std::string& host, TAddressList&) {
        if (host == "missing.test") {
            ++missing;
            return kHostNotFound;
        }
        ++flaky;
        return kTryAgain;
    });
    struct Restore {
        ~Restore() { EngineResolver().SetLookupFunction({}); }
    } restore;
    TDownloadResult r = RunDownload({"http://missing.test/x.bin", folder.Path(), "", 3}, 30000);
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, DL_ERR_HOST_NOT_FOUND);
    EXPECT_EQ(missing.load(), 1);

    DlTask task = StartDownload({"http://flaky.test/x.bin", folder.Path(), "", 3});
    for (int i = 0; i < 10000 && flaky.load() == 0; ++i) usleep(1000);
    usleep(300 * 1000);
    EXPECT_EQ(DlGetTaskState(task), DL_STATE_RUNNING);  // waiting for its retry
    EXPECT_EQ(flaky.load(), 1);
    DlStopTask(task);
    EXPECT_EQ(WaitForDownload(task).state, DL_STATE_STOPPED);
    DlDeleteTask(task);
}

TEST_F(EngineTest, DamagedStateFilesFailWithoutCrashing) {
    const std::string path = folder.Path() + "x.cfg";
    const std::string garbage[] = {"", "\x01", std::string(7, '\xff'), std::string(200, 'a')};
    for (const std::string& bytes : garbage) {
        std::ofstream(path, std::ios::binary) << bytes;
        TDownloadResult r = RunDownload({"", folder.Path(), "", 2, path});
        EXPECT_EQ(r.state, DL_STATE_FAILED);
        EXPECT_TRUE(r.error == DL_ERR_STATE_FILE_READ || r.error == DL_ERR_STATE_FILE_DECODE)
            << r.error;
    }
    TDownloadResult missing = RunDownload({"", folder.Path(), "", 2, folder.Path() + "none.cfg"});
    EXPECT_EQ(missing.state, DL_STATE_FAILED);
    EXPECT_EQ(missing.error, DL_ERR_STATE_FILE_READ);
}

}  // namespace
}  // namespace orv
