// orvanth-get -c with one connection: a download interrupted before any range request was
// made continues from where it stopped (Range from the kept bytes, If-Range with the server's
// validator), and a file that changed meanwhile is fetched again whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/EngineInstances.h"
#include "job/StateFileStorage.h"
#include "support/Downloads.h"
#include "support/HttpTestServer.h"
#include "support/Processes.h"
#include "support/TestData.h"

namespace orv {
namespace {

using namespace test;

const std::string kGet = std::string(ORVANTH_BINARY_DIR) + "/cli/orvanth-get";

std::string Field(const TRecordedRequest& request, const std::string& name) {
    const auto it = request.fields.find(name);
    return it == request.fields.end() ? "" : it->second;
}

TEST(ContinueAfterStopTest, OneConnectionContinuesWhereItStopped) {
    if (access(kGet.c_str(), X_OK) != 0) GTEST_SKIP() << "needs orvanth-get";
    struct Case {
        const char* name;
        bool changed;  // the server has another version when -c runs
    } cases[] = {{"same", false}, {"changed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHttpTestServer server;
        CScratchFolder folder;
        THttpRoute route;
        route.size = 2 * 1024 * 1024 + 3;
        route.seed = 90;
        route.etag = "\"first\"";
        route.dripBytes = 8 * 1024;  // about 2.6 s for the whole file
        route.dripDelayMs = 10;
        server.SetRoute("/c.bin", route);
        const std::string url = server.Url("/c.bin");
        const std::string cfg = folder.Path() + "c.bin.cfg";
        const pid_t pid = SpawnQuiet({kGet, "-q", "-n", "1", "-d", folder.Path(), url});
        // orvanth-get holds what arrives in memory for a while, so the .tmp tells nothing
        // yet: stop once the server has been busy for a moment.
        for (int i = 0; i < 5000 && server.Requests().empty(); ++i) usleep(1000);
        usleep(700 * 1000);
        kill(pid, SIGINT);
        ASSERT_EQ(WaitExit(pid), 130);
        TDownloadInfo saved;
        ASSERT_EQ(LoadDownloadInfo(SystemFileSystem(), cfg, saved), 0);
        ASSERT_TRUE(saved.blockMap);
        const int64_t kept = saved.blockMap->GetDownloadedBytes();
        ASSERT_GT(kept, 0);
        ASSERT_LT(kept, route.size);
        EXPECT_EQ(saved.validator.value, "\"first\"");

        THttpRoute now = route;
        now.dripBytes = 0;
        if (c.changed) {
            now.seed = 91;
            now.etag = "\"second\"";
        }
        server.SetRoute("/c.bin", now);
        const size_t before = server.Requests().size();
        ASSERT_EQ(WaitExit(SpawnQuiet({kGet, "-q", "-c", "-n", "1", "-d", folder.Path(), url})), 0);
        EXPECT_EQ(FileSha256(folder.Path() + "c.bin"), Sha256Hex(CHttpTestServer::Entity(now)));
        EXPECT_FALSE(FileExists(folder.Path() + "c.bin.tmp"));
        EXPECT_FALSE(FileExists(cfg));
        const std::vector<TRecordedRequest> requests = server.Requests();
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(Field(requests[before], "Range"), "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(Field(requests[before], "If-Range"), "\"first\"");
        // Continued: no byte asked twice. Changed: one more request, from byte 0.
        EXPECT_EQ(requests.size() - before, c.changed ? 2u : 1u);
        if (c.changed) {
            EXPECT_EQ(Field(requests.back(), "Range"), "");
        }
    }
}

}  // namespace
}  // namespace orv
