// Resuming against a server whose file may have changed, or that stopped honouring ranges:
// a resumed download continues with the bytes it has only when the server proves it is the
// same file (If-Range with the stored validator); otherwise it starts over from byte 0 with
// an emptied ".tmp", so the result is always one version of the file, byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "api/EngineInstances.h"
#include "job/StateFileStorage.h"
#include "orvanth.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/FtpTestServer.h"
#include "support/HttpTestServer.h"
#include "support/TestData.h"

namespace orv {
namespace {

using namespace test;

constexpr int64_t kSize = 1024 * 1024 + 5;  // 8 KiB sub-blocks
constexpr int64_t kStopAfter = 256 * 1024;

THttpRoute Version(uint32_t seed, int64_t size, const std::string& etag) {
    THttpRoute route;
    route.size = size;
    route.seed = seed;
    route.etag = etag;
    return route;
}

// Slow enough that a stop lands in the middle.
THttpRoute Dripping(THttpRoute route) {
    route.dripBytes = 16 * 1024;
    route.dripDelayMs = 10;
    return route;
}

class ResumeValidationTest : public CEngineFixture {
protected:
    // Starts a download and stops it once at least atLeast bytes have arrived.
    TDownloadResult StopMidway(const std::string& url, const std::string& name, int connections,
                               int64_t atLeast = kStopAfter) {
        DlTask task = StartDownload({url, folder.Path(), name, connections});
        for (int i = 0; i < 10000 && DlGetTaskDownloadedSize(task) < atLeast; ++i) usleep(1000);
        DlStopTask(task);
        TDownloadResult r = WaitForDownload(task);
        DlDeleteTask(task);
        return r;
    }
    std::string Local(const std::string& name) { return folder.Path() + name; }
    std::vector<TRecordedRequest> RequestsFrom(size_t first) {
        std::vector<TRecordedRequest> all = server.Requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
    }
    static std::string Field(const TRecordedRequest& request, const std::string& name) {
        const auto it = request.fields.find(name);
        return it == request.fields.end() ? "" : it->second;
    }
    CHttpTestServer server;
};

// Each row: the file as first served (stopped after 256 KiB), the file as served on resume,
// and what the resumed download must give.
TEST_F(ResumeValidationTest, ResumeTable) {
    const std::string lm1 = "Tue, 01 Dec 2020 10:00:00 GMT";
    const std::string lm2 = "Wed, 02 Dec 2020 10:00:00 GMT";
    struct Case {
        const char* name;
        int firstConnections;
        THttpRoute before;
        THttpRoute after;
        std::string ifRange;  // what the resume's first request sends as If-Range
        bool continues;       // the resume goes on from the bytes it has (206 to If-Range)
        int32_t state;
        int32_t error;
    };
    const std::string v1 = "\"v1\"";
    THttpRoute noRanges = Version(1, kSize, v1);
    noRanges.honourRanges = false;
    THttpRoute ignoresIfRange = Version(2, kSize, "\"v2\"");
    ignoresIfRange.honourIfRange = false;
    THttpRoute dated1 = Version(1, kSize, "");
    dated1.lastModified = lm1;
    THttpRoute dated2 = Version(2, kSize, "");
    dated2.lastModified = lm2;
    THttpRoute weak1 = Version(1, kSize, "W/\"v1\"");
    THttpRoute weakDated1 = weak1;
    weakDated1.lastModified = lm1;
    // Field names in lower case (as h2o and node servers send them); the test server does
    // not know this field as its validator, so it is told to answer ranges without If-Range.
    THttpRoute lower1 = Version(1, kSize, "");
    lower1.fields = {{"etag", "\"lc\""}};
    lower1.honourIfRange = false;
    const Case cases[] = {
        {"same-file-one-connection", 1, Version(1, kSize, v1), Version(1, kSize, v1), v1, true, 3,
         0},
        {"same-file-three-connections", 3, Version(1, kSize, v1), Version(1, kSize, v1), v1, true,
         3, 0},
        {"changed-if-range-answered-200", 1, Version(1, kSize, v1), Version(2, kSize, "\"v2\""), v1,
         false, 3, 0},
        {"changed-shorter", 3, Version(1, kSize, v1), Version(3, kSize / 3, "\"v3\""), v1, false, 3,
         0},
        {"changed-longer", 1, Version(1, kSize, v1), Version(4, kSize * 2, "\"v4\""), v1, false, 3,
         0},
        {"changed-server-ignores-if-range", 1, Version(1, kSize, v1), ignoresIfRange, v1, false, 3,
         0},
        {"changed-last-modified", 1, dated1, dated2, lm1, false, 3, 0},
        {"same-last-modified", 1, dated1, dated1, lm1, true, 3, 0},
        {"stopped-honouring-ranges", 3, Version(1, kSize, v1), noRanges, v1, false, 3, 0},
        // Saved before any range was tried: the probe finds none, the download starts over.
        {"probe-finds-no-ranges", 1, Version(1, kSize, v1), noRanges, v1, false, 3, 0},
        // Weak tags are never sent as If-Range: nothing proves a change, the sizes agree.
        {"weak-tags-not-used", 1, weak1, weak1, "", true, 3, 0},
        {"weak-tag-with-date", 1, weakDated1, weakDated1, lm1, true, 3, 0},
        {"lower-case-etag", 1, lower1, lower1, "\"lc\"", true, 3, 0},
        // Without any validator a shorter file is seen only by its size: a clear error.
        {"shorter-without-validator", 1, Version(1, kSize, ""), Version(1, kSize / 3, ""), "", true,
         4, DL_ERR_SIZE_CHANGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = std::string("/") + c.name + ".bin";
        const std::string name = std::string(c.name) + ".bin";
        server.SetRoute(target, Dripping(c.before));
        const TDownloadResult stopped = StopMidway(server.Url(target), name, c.firstConnections);
        ASSERT_EQ(stopped.state, DL_STATE_STOPPED) << stopped.error;
        ASSERT_GE(stopped.downloaded, kStopAfter);
        ASSERT_TRUE(FileExists(Local(name + ".cfg")));
        // What the state file holds (the figure polled before the stop may lag behind it).
        TDownloadInfo saved;
        ASSERT_EQ(LoadDownloadInfo(SystemFileSystem(), Local(name + ".cfg"), saved), 0);
        ASSERT_TRUE(saved.blockMap);
        const int64_t kept = saved.blockMap->GetDownloadedBytes();
        server.SetRoute(target, c.after);
        const size_t seen = server.Requests().size();
        TDownloadResult r = RunDownload({"", folder.Path(), "", 1, Local(name + ".cfg")}, 30000);
        ASSERT_EQ(r.state, c.state) << r.error;
        EXPECT_EQ(r.error, c.error);
        const std::vector<TRecordedRequest> resumed = RequestsFrom(seen);
        ASSERT_FALSE(resumed.empty());
        if (c.firstConnections == 1 && c.error == 0) {
            // One connection brought the bytes in order: the resume asks for the rest.
            EXPECT_EQ(Field(resumed[0], "Range"), "bytes=" + std::to_string(kept) + "-");
        } else {
            EXPECT_FALSE(Field(resumed[0], "Range").empty());
        }
        EXPECT_EQ(Field(resumed[0], "If-Range"), c.ifRange);
        if (c.continues) {
            for (const TRecordedRequest& request : resumed)
                EXPECT_FALSE(Field(request, "Range").empty()) << "byte 0 asked again";
        } else {
            // Started over: one request from byte 0 followed.
            bool fromZero = false;
            for (const TRecordedRequest& request : resumed)
                fromZero = fromZero || Field(request, "Range").empty();
            EXPECT_TRUE(fromZero);
        }
        if (c.state == DL_STATE_COMPLETED) {
            EXPECT_EQ(FileSha256(Local(name)), Sha256Hex(CHttpTestServer::Entity(c.after)));
            EXPECT_FALSE(FileExists(Local(name + ".tmp")));
            EXPECT_FALSE(FileExists(Local(name + ".cfg")));
        } else {
            EXPECT_FALSE(FileExists(Local(name)));
        }
    }
}

// A download of unknown size cannot be continued: the resume starts over, and the ".tmp" is
// emptied first, so a shorter new version leaves no old tail behind.
TEST_F(ResumeValidationTest, UnknownSizeStartsOverOnAnEmptiedFile) {
    THttpRoute before = Dripping(Version(5, kSize, "\"u1\""));
    before.chunked = true;
    before.chunkSize = 16 * 1024;
    server.SetRoute("/unknown.bin", before);
    const TDownloadResult stopped = StopMidway(server.Url("/unknown.bin"), "unknown.bin", 3);
    ASSERT_EQ(stopped.state, DL_STATE_STOPPED) << stopped.error;
    ASSERT_GE(FileSize(Local("unknown.bin.tmp")), kStopAfter);
    THttpRoute after = Version(6, kStopAfter / 2, "\"u2\"");
    after.chunked = true;
    server.SetRoute("/unknown.bin", after);
    const size_t seen = server.Requests().size();
    TDownloadResult r = RunDownload({"", folder.Path(), "", 3, Local("unknown.bin.cfg")}, 30000);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(Local("unknown.bin")), Sha256Hex(CHttpTestServer::Entity(after)));
    const std::vector<TRecordedRequest> resumed = RequestsFrom(seen);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(Field(resumed[0], "Range"), "");
}

// The file changes while the download runs: a later connection's range request (If-Range)
// gets the new version whole; the download starts over and ends with the new version only.
TEST_F(ResumeValidationTest, AChangeSeenByALaterConnectionStartsOver) {
    const THttpRoute v1 = Dripping(Version(7, kSize, "\"r1\""));
    const THttpRoute v2 = Version(8, kSize, "\"r2\"");
    for (bool honour : {true, false}) {
        SCOPED_TRACE(honour ? "If-Range honoured" : "If-Range ignored");
        const std::string target = honour ? "/moving1.bin" : "/moving2.bin";
        THttpRoute next = v2;
        next.honourIfRange = honour;
        server.SetRoute(target, v1);
        // The first request is answered with v1; everything after it sees v2.
        server.SetRequestHook([&, target, next](const TRecordedRequest& request) {
            if (request.target == target) server.SetRoute(target, next);
        });
        TDownloadResult r = RunDownload({server.Url(target), folder.Path(), "", 3}, 30000);
        server.SetRequestHook(nullptr);
        ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
        EXPECT_EQ(FileSha256(Local(target.substr(1))), Sha256Hex(CHttpTestServer::Entity(next)));
    }
}

// A server that hands out another version to every request can never give a whole file:
// the download ends with a clear error after a bounded number of new starts.
TEST_F(ResumeValidationTest, AFileThatKeepsChangingFails) {
    THttpRoute route = Dripping(Version(9, kSize, "\"k0\""));
    server.SetRoute("/flux.bin", route);
    int version = 0;
    server.SetRequestHook([&](const TRecordedRequest&) {
        THttpRoute next = route;
        next.etag = "\"k" + std::to_string(++version) + "\"";
        next.seed = 9 + static_cast<uint32_t>(version);
        server.SetRoute("/flux.bin", next);
    });
    TDownloadResult r = RunDownload({server.Url("/flux.bin"), folder.Path(), "", 3}, 30000);
    server.SetRequestHook(nullptr);
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, DL_ERR_VALIDATOR_CHANGED);
    EXPECT_FALSE(FileExists(Local("flux.bin")));
}

// An FTP server that refuses REST: a download stopped with one connection (which never needed
// REST) is resumed by starting over from byte 0.
TEST_F(ResumeValidationTest, FtpRestRefusedOnResumeStartsOver) {
    TFtpScript script;
    script.file = GenerateBytes(12, 0, 3 * 1024 * 1024 + 7);
    script.replies["REST"] = "502 REST not implemented\r\n";
    CFtpTestServer ftp(script);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/pub/norest.bin";
    DlSetSpeedLimit(1024 * 1024);
    const TDownloadResult stopped = StopMidway(url, "norest.bin", 1);
    DlSetSpeedLimit(0);
    ASSERT_EQ(stopped.state, DL_STATE_STOPPED) << stopped.error;
    ASSERT_GE(stopped.downloaded, kStopAfter);
    TDownloadResult r = RunDownload({"", folder.Path(), "", 3, Local("norest.bin.cfg")}, 30000);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(Local("norest.bin")), Sha256Hex(script.file));
    EXPECT_FALSE(FileExists(Local("norest.bin.cfg")));
}

}  // namespace
}  // namespace orv
