// Through the flat interface, with real files: a stop keeps every byte that arrived (the
// sub-blocks of blocks its connections were in the middle of included), so a resume shows
// the same progress and fetches none of it again; a second download of the same files is
// refused at once while the first runs; and a file named like the state file's save sibling
// is never taken for one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "api/EngineInstances.h"
#include "core/Strings.h"
#include "job/BlockLayout.h"
#include "job/DownloadInfo.h"
#include "job/StateFileStorage.h"
#include "orvanth.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"
#include "support/LoopHelpers.h"
#include "support/TestData.h"

namespace orv {
namespace {

using namespace test;
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// "bytes=a-b" or "bytes=a-": a.
int64_t RangeStart(const TRecordedRequest& request) {
    const auto it = request.fields.find("Range");
    if (it == request.fields.end()) return 0;
    return std::stoll(it->second.substr(it->second.find('=') + 1));
}

class StopAndShareTest : public CEngineFixture {
protected:
    // A file that takes a few seconds: 16 KiB per connection every 10 ms.
    THttpRoute SlowRoute(int64_t size, uint32_t seed) {
        THttpRoute route;
        route.size = size;
        route.seed = seed;
        route.dripBytes = 16 * 1024;
        route.dripDelayMs = 10;
        return route;
    }
    DlTask Start(const std::string& url, const std::string& name, int connections) {
        return StartDownload({url, folder.Path(), name, connections});
    }
    static bool WaitForFile(const std::string& path) {
        return WaitFor([&] { return FileExists(path); }, std::chrono::seconds(10));
    }

    CHttpTestServer server;
};

// A stop in the middle of blocks: the state file keeps what every connection had finished,
// the resumed task shows the progress the stopped one did, and no range it asks for starts
// in a sub-block that was already on disk.
TEST_F(StopAndShareTest, AStopKeepsWhatArrivedAndTheResumeFetchesNoneOfItAgain) {
    const THttpRoute route = SlowRoute(6 * 1024 * 1024 + 77, 61);
    server.SetRoute("/s.bin", route);
    const std::string base = folder.Path() + "s.bin";
    DlTask task = Start(server.Url("/s.bin"), "s.bin", 4);
    ASSERT_TRUE(WaitFor([&] { return DlGetTaskDownloadedSize(task) > 1024 * 1024; },
                        std::chrono::seconds(10)));
    DlStopTask(task);
    ASSERT_TRUE(WaitFor([&] { return DlGetTaskState(task) == DL_STATE_STOPPED; }));
    const int64_t shown = DlGetTaskDownloadedSize(task);
    DlDeleteTask(task);

    TDownloadInfo saved;
    ASSERT_EQ(LoadDownloadInfo(SystemFileSystem(), base + ".cfg", saved), 0);
    ASSERT_TRUE(saved.blockMap);
    const int64_t kept = saved.blockMap->GetDownloadedBytes();
    EXPECT_EQ(kept, shown);
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, route.size);

    THttpRoute fast = route;
    fast.dripBytes = 0;
    server.SetRoute("/s.bin", fast);
    const size_t before = server.Requests().size();
    // The answers wait a moment, so the progress the resumed task shows first is what it
    // resumed with.
    server.SetRequestHook([](const TRecordedRequest&) { usleep(300 * 1000); });
    DlTask again = StartDownload({"", folder.Path(), "", 4, base + ".cfg"});
    ASSERT_TRUE(
        WaitFor([&] { return DlGetTaskDownloadedSize(again) > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(DlGetTaskDownloadedSize(again), kept);
    const TDownloadResult r = WaitForDownload(again);
    DlDeleteTask(again);
    server.SetRequestHook(nullptr);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(base), Sha256Hex(CHttpTestServer::Entity(route)));
    const std::vector<TRecordedRequest> requests = server.Requests();
    ASSERT_GT(requests.size(), before);
    TBlockLayout layout;
    ASSERT_TRUE(layout.SetSize(route.size));
    for (size_t i = before; i < requests.size(); ++i) {
        const int64_t start = RangeStart(requests[i]);
        const int64_t block = start / layout.blockSize;
        const int64_t subBlock = (start % layout.blockSize) / layout.subBlockSize;
        EXPECT_FALSE(saved.blockMap->IsSubBlockComplete(block, subBlock))
            << "fetched again from " << start;
    }
}

// The state file of a running download, resumed by another task (as a second process or the
// application would): refused at once, before it writes, moves or saves anything; the first
// one completes as if alone.
TEST_F(StopAndShareTest, ASecondDownloadOfRunningFilesFailsAtOnce) {
    const THttpRoute route = SlowRoute(4 * 1024 * 1024 + 5, 62);
    server.SetRoute("/d.bin", route);
    const std::string base = folder.Path() + "d.bin";
    DlTask first = Start(server.Url("/d.bin"), "d.bin", 1);
    ASSERT_TRUE(WaitForFile(base + ".cfg"));
    ASSERT_EQ(DlGetTaskState(first), DL_STATE_RUNNING);
    const std::u16string temp = WideFromNarrow(base + ".tmp");
    EXPECT_EQ(DlIsDataFileInUse(temp.data(), static_cast<int32_t>(temp.size())), 1);
    const auto started = std::chrono::steady_clock::now();
    const TDownloadResult second =
        RunDownload({"", folder.Path(), "", 1, base + ".cfg"}, 10000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(second.state, DL_STATE_FAILED);
    EXPECT_EQ(second.error, DL_ERR_FILE_IN_USE);
    EXPECT_EQ(DlGetTaskState(first), DL_STATE_RUNNING);

    const TDownloadResult r = WaitForDownload(first);
    DlDeleteTask(first);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(base), Sha256Hex(CHttpTestServer::Entity(route)));
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"d.bin"}));
    // A file no download holds (here: the finished one) is not in use.
    const std::u16string done = WideFromNarrow(base);
    EXPECT_EQ(DlIsDataFileInUse(done.data(), static_cast<int32_t>(done.size())), 0);
    EXPECT_EQ(DlIsDataFileInUse(temp.data(), static_cast<int32_t>(temp.size())), 0);
}

// "NAME.cfg.new" belongs to whoever made it: one that is there before the download chooses
// its name takes the name, like "NAME.tmp" and "NAME.cfg"; one that appears while the
// download runs (another download's finished file, say) outlives every save of its state and
// its end.
TEST_F(StopAndShareTest, AFileNamedLikeTheSaveSiblingIsNeverRemoved) {
    const THttpRoute route = SlowRoute(3 * 1024 * 1024 + 9, 63);
    server.SetRoute("/n.bin", route);
    const std::string hash = Sha256Hex(CHttpTestServer::Entity(route));
    struct Case {
        const char* label;
        bool plantedBefore;
        const char* finalName;
    } cases[] = {{"there before", true, "(1)n.bin"}, {"appears meanwhile", false, "n.bin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const std::string& name : Names(folder.Path())) fs::remove(folder.Path() + name);
        const std::string sibling = folder.Path() + "n.bin.cfg.new";
        if (c.plantedBefore) std::ofstream(sibling) << "mine";
        DlTask task = Start(server.Url("/n.bin"), "n.bin", 1);
        if (!c.plantedBefore) {
            ASSERT_TRUE(WaitForFile(folder.Path() + "n.bin.tmp"));
            std::ofstream(sibling) << "mine";
        }
        const TDownloadResult r = WaitForDownload(task);
        DlDeleteTask(task);
        ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
        EXPECT_EQ(FileSha256(folder.Path() + c.finalName), hash);
        EXPECT_EQ(ReadFile(sibling), "mine");
        EXPECT_EQ(Names(folder.Path()),
                  (std::set<std::string>{c.finalName, "n.bin.cfg.new"}));
    }
}

}  // namespace
}  // namespace orv
