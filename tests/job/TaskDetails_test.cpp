// What the details of a task show: the server's last status line, the connections in use and
// the coarse map of which parts of the file are done or in flight, for downloads from a real
// nginx in the states a user meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "orvanth.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"
#include "support/Nginx.h"
#include "support/NginxSuite.h"

namespace orv {
namespace {

using namespace test;

class TaskDetailsTest : public CNginxSuite<TaskDetailsTest> {
public:
    // /slow/ sends 256 KiB a second per connection: a 4 MiB file runs for seconds.
    static TNginxOptions NginxOptions() { return TNginxOptions{256 * 1024}; }
    static void AddFiles(CNginx& server) { server.AddFile("file.bin", 4 << 20, 77); }
};

bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Reason(DlTask task) {
    char16_t buffer[200] = {};
    const int32_t n = DlGetTaskHttpReason(task, buffer, 199);
    return std::string(buffer, buffer + n);  // ASCII
}

struct TMapCount {
    int missing = 0, partial = 0, done = 0, fetching = 0, other = 0;
};

TMapCount CountCells(const std::vector<uint8_t>& cells) {
    TMapCount count;
    for (uint8_t cell : cells) {
        if (cell == DL_CELL_MISSING) ++count.missing;
        else if (cell == DL_CELL_PARTIAL) ++count.partial;
        else if (cell == DL_CELL_DONE) ++count.done;
        else if (cell > DL_CELL_FETCHING && cell <= DL_CELL_FETCHING + 15) ++count.fetching;
        else ++count.other;
    }
    return count;
}

enum class TStage { End, Running, StoppedHalfway };

struct TDetailsCase {
    const char* what;
    const char* path;
    TStage stage;
    int32_t state;        // the task's state when looked at
    int32_t httpStatus;   // 0: 200 or 206
    const char* reason;   // nullptr: not checked
    int cellsWritten;     // of 64 asked for
    std::function<void(const TMapCount&, int32_t inUse)> check;
};

TEST_F(TaskDetailsTest, StatusLineConnectionsAndMapInEachStage) {
    const TDetailsCase cases[] = {
        {"missing file", "/missing.bin", TStage::End, 4, 404, "Not Found", 0,
         [](const TMapCount&, int32_t inUse) { EXPECT_EQ(inUse, 0); }},
        {"done", "/file.bin", TStage::End, 3, 0, nullptr, 64,
         [](const TMapCount& m, int32_t inUse) {
             EXPECT_EQ(m.done, 64);
             EXPECT_EQ(inUse, 0);
         }},
        {"stopped halfway", "/slow/file.bin", TStage::StoppedHalfway, 5, 0, nullptr, 64,
         [](const TMapCount& m, int32_t inUse) {
             EXPECT_GT(m.done, 0);
             EXPECT_GT(m.missing + m.partial, 0);
             EXPECT_EQ(m.fetching, 0);
             EXPECT_EQ(inUse, 0);
         }},
        {"running slowly", "/slow/file.bin", TStage::Running, 2, 0, nullptr, 64,
         [](const TMapCount& m, int32_t inUse) {
             EXPECT_GT(m.fetching, 0);
             EXPECT_GT(m.missing, 0);
             EXPECT_GE(inUse, 1);
             EXPECT_LE(inUse, 4);
         }},
    };
    for (const TDetailsCase& c : cases) {
        SCOPED_TRACE(c.what);
        DlTask task = StartDownload({nginx->Url(c.path), folder.Path(),
                                     std::string(c.what) + ".bin", 4});
        std::vector<uint8_t> cells(64, 0xEE);
        int32_t written = 0;
        switch (c.stage) {
            case TStage::End:
                WaitForDownload(task, 20000);
                written = DlGetTaskProgressMap(task, cells.data(), 64);
                break;
            case TStage::Running:
                // The map is copied with the counters; wait until a connection shows in it.
                EXPECT_TRUE(WaitUntil([&] {
                    written = DlGetTaskProgressMap(task, cells.data(), 64);
                    return CountCells(cells).fetching > 0 && DlGetTaskConnectionsInUse(task) > 0;
                }));
                break;
            case TStage::StoppedHalfway:
                EXPECT_TRUE(WaitUntil([&] { return DlGetTaskDownloadedSize(task) >= (1 << 20); }));
                DlStopTask(task);
                EXPECT_TRUE(WaitUntil([&] { return DlGetTaskState(task) == 5; }));
                written = DlGetTaskProgressMap(task, cells.data(), 64);
                break;
        }
        EXPECT_EQ(DlGetTaskState(task), c.state);
        const int32_t status = DlGetTaskHttpStatus(task);
        if (c.httpStatus != 0) {
            EXPECT_EQ(status, c.httpStatus);
        } else {
            EXPECT_TRUE(status == 200 || status == 206) << status;
        }
        if (c.reason != nullptr) {
            EXPECT_EQ(Reason(task), c.reason);
        }
        EXPECT_EQ(written, c.cellsWritten);
        const TMapCount count = CountCells(cells);
        if (written == 0) {
            EXPECT_EQ(cells[0], 0xEE);  // nothing written
        } else {
            EXPECT_EQ(count.other, 0);
        }
        c.check(count, DlGetTaskConnectionsInUse(task));
        DlDeleteTask(task);
    }
}

// One cell or many more cells than the copy has parts: every cell is still filled.
TEST_F(TaskDetailsTest, AnyCellCountIsFilled) {
    TDownloadResult r = RunDownload({nginx->Url("/file.bin"), folder.Path(), "f.bin", 2});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    DlTask task = StartDownload({nginx->Url("/slow/file.bin"), folder.Path(), "g.bin", 2});
    ASSERT_TRUE(WaitUntil([&] { return DlGetTaskDownloadedSize(task) >= (512 << 10); }));
    DlStopTask(task);
    ASSERT_TRUE(WaitUntil([&] { return DlGetTaskState(task) == 5; }));
    for (int32_t count : {1, 7, 512, 5000}) {
        std::vector<uint8_t> cells(count + 1, 0xEE);
        EXPECT_EQ(DlGetTaskProgressMap(task, cells.data(), count), count) << count;
        EXPECT_EQ(cells[count], 0xEE) << count;
        EXPECT_EQ(CountCells(std::vector<uint8_t>(cells.begin(), cells.end() - 1)).other, 0)
            << count;
    }
    uint8_t one = 0xEE;
    EXPECT_EQ(DlGetTaskProgressMap(task, &one, 0), 0);
    EXPECT_EQ(DlGetTaskProgressMap(task, nullptr, 4), 0);
    EXPECT_EQ(one, 0xEE);
    DlDeleteTask(task);
}

// The status line as servers send it: the reason phrase after the code, without the spaces
// around it, bounded and printable; none when the server sends none.
class TaskStatusLineTest : public CEngineFixture {
protected:
    TaskStatusLineTest() : CEngineFixture(0) {}  // one answer each
    CHttpTestServer server;
};

TEST_F(TaskStatusLineTest, ReasonPhrasesAsServersSendThem) {
    struct TCase {
        int status;
        std::string reason;  // as sent
        std::string rawHead;  // instead of the generated head, when set
        int32_t state;
        std::string shown;
    } cases[] = {
        {200, "Fine", "", 3, "Fine"},
        {503, "Service Unavailable", "", 4, "Service Unavailable"},
        {451, "Unavailable  For Legal Reasons ", "", 4, "Unavailable  For Legal Reasons"},
        {410, "", "HTTP/1.1 410\r\nContent-Length: 0\r\n\r\n", 4, ""},
        {403, std::string(300, 'x'), "", 4, std::string(128, 'x')},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.status);
        THttpRoute route;
        route.status = c.status;
        route.reason = c.reason;
        route.rawHead = c.rawHead;
        route.size = c.rawHead.empty() ? 1000 : 0;
        server.SetRoute("/s.bin", route);
        DlTask task = StartDownload({server.Url("/s.bin"), folder.Path(),
                                     std::to_string(c.status) + ".bin", 1});
        WaitForDownload(task, 20000);
        EXPECT_EQ(DlGetTaskState(task), c.state);
        EXPECT_EQ(DlGetTaskHttpStatus(task), c.status);
        EXPECT_EQ(Reason(task), c.shown);
        DlDeleteTask(task);
    }
}

}  // namespace
}  // namespace orv
