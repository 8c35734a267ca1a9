// The list at a glance and the details pane's logic: readable sizes and speeds, the sort
// order of the rows, the status bar's totals, the settings file's number lists, the speed
// history's bounds, the download map's cell classes and the details texts.
#include <gtest/gtest.h>

#include <list>

#include "FakeEngine.h"
#include "LogicStubTask.h"
#include "logic/ListGlance.h"
#include "logic/SettingsFile.h"
#include "logic/TaskDetails.h"
#include "logic/TaskRows.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {
namespace {

using test::CStubTask;

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = KiB * 1024;
constexpr int64_t GiB = MiB * 1024;
constexpr int64_t TiB = GiB * 1024;

TEST(GlanceTextsTest, HumanSizeAtTheUnitEdges) {
    const struct {
        int64_t bytes;
        const char16_t* text;
    } cases[] = {
        {-1, u""},
        {-5, u""},
        {0, u"0 B"},
        {1, u"1 B"},
        {1023, u"1023 B"},
        {1024, u"1.0 KiB"},
        {1536, u"1.5 KiB"},
        {10 * KiB - 52, u"9.9 KiB"},
        {MiB - 52, u"1023.9 KiB"},
        {MiB - 51, u"1.0 MiB"},  // would round to "1024.0 KiB"
        {MiB - 1, u"1.0 MiB"},
        {MiB, u"1.0 MiB"},
        {12 * MiB + 3 * MiB / 10, u"12.3 MiB"},
        {GiB - 1, u"1.0 GiB"},
        {GiB, u"1.0 GiB"},
        {TiB - 1, u"1.0 TiB"},
        {TiB, u"1.0 TiB"},
        {2048 * TiB, u"2048.0 TiB"},  // no unit above TiB
        {INT64_MAX, u"8388608.0 TiB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HumanSize(c.bytes), c.text) << c.bytes;
}

TEST(GlanceTextsTest, SpeedAndProgress) {
    EXPECT_EQ(HumanSpeed(0), u"0 B/s");
    EXPECT_EQ(HumanSpeed(-1), u"0 B/s");
    EXPECT_EQ(HumanSpeed(1023), u"1023 B/s");
    EXPECT_EQ(HumanSpeed(1024), u"1.0 KiB/s");
    EXPECT_EQ(HumanSpeed(MiB + MiB / 5), u"1.2 MiB/s");
    EXPECT_EQ(HumanProgress(4 * MiB, 12 * MiB), u"4.0 MiB of 12.0 MiB (33.3%)");
    EXPECT_EQ(HumanProgress(0, 0), u"0 B");  // an empty file: no share
    EXPECT_EQ(HumanProgress(500, -1), u"500 B");  // unknown size
    EXPECT_EQ(HumanProgress(1024, 1024), u"1.0 KiB of 1.0 KiB (100.0%)");
}

TEST(GlanceTextsTest, TotalsText) {
    EXPECT_EQ(TotalsText({}), u"0 B/s   0 running, 0 queued, 0 completed, 0 failed");
    TListTotals totals{2, 1, 5, 3, 3 * MiB / 2};
    EXPECT_EQ(TotalsText(totals), u"1.5 MiB/s   2 running, 1 queued, 5 completed, 3 failed");
}

TEST(GlanceTotalsTest, RefreshCountsEachStateOnce) {
    struct CNoRows final : ITaskRows {
        std::vector<CTask*> tasks;
        int RowCount() const override { return static_cast<int>(tasks.size()); }
        void AppendRow() override { tasks.push_back(nullptr); }
        void DeleteRow(int row) override { tasks.erase(tasks.begin() + row); }
        void SetRowTask(int row, CTask* task) override { tasks[row] = task; }
        std::u16string CellText(int, int) const override { return {}; }
        void SetCellText(int, int, const std::u16string&) override {}
        void SetRowToolTip(int, const std::u16string&) override {}
        CTask* RowTask(int row) const override { return tasks[row]; }
        bool IsRowSelected(int) const override { return false; }
        void SetRowSelected(int, bool) override {}
    } rows;
    CStubTask running1, running2, done, failed, queued, stopped;
    test::MakeRunning(running1, 100, 10, 1000);
    test::MakeRunning(running2, -1, 10, 24);
    done.state = DL_STATE_COMPLETED;
    failed.state = DL_STATE_FAILED;
    queued.state = DL_STATE_STOPPED;
    stopped.state = DL_STATE_STOPPED;
    const std::list<CTask*> tasks{&running1, &done, &queued, &running2, &failed, &stopped};
    TListTotals totals;
    RefreshRows(rows, tasks, {}, [&](CTask* t) { return t == &queued; }, &totals);
    EXPECT_EQ(totals, (TListTotals{2, 1, 1, 1, 1024}));
}

// Keys by name, state text, size, downloaded, speed and seconds left.
TSortKey Key(const char16_t* name, int64_t size, int64_t downloaded = 0, int64_t speed = 0,
             int64_t secondsLeft = -1, const char16_t* state = u"STOPPED") {
    TSortKey key;
    key.name = name;
    key.stateText = state;
    key.size = size;
    key.downloaded = downloaded;
    key.speed = speed;
    key.secondsLeft = secondsLeft;
    return key;
}

TEST(GlanceSortTest, EveryColumnBothWaysWithUnknownsLastAndTiesInListOrder) {
    const std::vector<TSortKey> keys = {
        Key(u"b.iso", 300, 30, 5, 54, u"RUNNING"),
        Key(u"A.zip", -1, 10, 0, -1, u"STOPPED"),
        Key(u"c.txt", 100, 100, 0, -1, u"SUCCESS"),
        Key(u"a.bin", 300, 0, 9, 33, u"RUNNING"),
        Key(u"B.ISO", -1, 30, 0, -1, u"QUEUED"),
    };
    using D = TSortDirection;
    const struct {
        int column;
        TSortDirection direction;
        std::vector<int> order;
    } cases[] = {
        {kColumnFileName, D::Ascending, {3, 1, 0, 4, 2}},  // case-blind; "b.iso" = "B.ISO"
        {kColumnFileName, D::Descending, {2, 0, 4, 1, 3}},
        {kColumnState, D::Ascending, {4, 0, 3, 1, 2}},
        {kColumnState, D::Descending, {2, 1, 0, 3, 4}},
        {kColumnSize, D::Ascending, {2, 0, 3, 1, 4}},  // unknown sizes last, in list order
        {kColumnSize, D::Descending, {0, 3, 2, 1, 4}},  // ...in both directions
        {kColumnDownloaded, D::Ascending, {3, 1, 0, 4, 2}},
        {kColumnDownloaded, D::Descending, {2, 0, 4, 1, 3}},
        {kColumnSpeed, D::Ascending, {1, 2, 4, 0, 3}},
        {kColumnSpeed, D::Descending, {3, 0, 1, 2, 4}},
        {kColumnTimeRemaining, D::Ascending, {3, 0, 1, 2, 4}},
        {kColumnTimeRemaining, D::Descending, {0, 3, 1, 2, 4}},
        {kColumnSize, D::None, {0, 1, 2, 3, 4}},
        {-1, D::Ascending, {0, 1, 2, 3, 4}},
        {kColumnCount, D::Descending, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SortedPositions(keys, c.column, c.direction), c.order)
            << "column " << c.column << " direction " << static_cast<int>(c.direction);
    }
    EXPECT_TRUE(SortedPositions({}, kColumnSize, D::Ascending).empty());
}

TEST(GlanceSortTest, KeysComeFromTheRowContent) {
    CStubTask task;
    test::MakeRunning(task, 1000, 400, 100);
    TRowContent content = ComputeRowContent(task);
    TSortKey key = SortKeyOf(content, u"RUNNING");
    EXPECT_EQ(key.name, u"file.bin");
    EXPECT_EQ(key.size, 1000);
    EXPECT_EQ(key.downloaded, 400);
    EXPECT_EQ(key.speed, 100);
    EXPECT_EQ(key.secondsLeft, 6);
    task.running = false;  // a stopped task has no speed and no time left
    key = SortKeyOf(ComputeRowContent(task), u"STOPPED");
    EXPECT_EQ(key.speed, 0);
    EXPECT_EQ(key.secondsLeft, -1);
    test::MakeRunning(task, -1, 400, 100);  // unknown size: no time left
    EXPECT_EQ(SortKeyOf(ComputeRowContent(task), u"RUNNING").secondsLeft, -1);
}

TEST(GlanceSortTest, HeaderClicksCycleAscendingDescendingAndListOrder) {
    using D = TSortDirection;
    EXPECT_EQ(NextSortDirection(-1, D::None, 2), D::Ascending);
    EXPECT_EQ(NextSortDirection(2, D::Ascending, 2), D::Descending);
    EXPECT_EQ(NextSortDirection(2, D::Descending, 2), D::None);
    EXPECT_EQ(NextSortDirection(2, D::Descending, 3), D::Ascending);
    EXPECT_EQ(NextSortDirection(2, D::Ascending, 0), D::Ascending);
}

TEST(SettingsNumberListTest, ExactCountWithinRangeOrNothing) {
    CSettingsFile file;
    file.SetInts("widths", {300, 150, 0});
    EXPECT_EQ(file.Get("widths"), "300,150,0");
    EXPECT_EQ(file.GetInts("widths", 3, 0, 1000), (std::vector<int>{300, 150, 0}));
    const struct {
        const char* text;
        size_t count;
    } bad[] = {
        {"", 1},           {"1,2", 3},   {"1,2,3,4", 3}, {"1,,2", 3},  {"1,2,", 2},
        {"1, 2", 2},       {"a,b", 2},   {"1,2000", 2},  {"-5,1", 2},  {"1;2", 2},
        {"99999999999", 1},
    };
    for (const auto& c : bad) {
        file.Set("list", c.text);
        EXPECT_TRUE(file.GetInts("list", c.count, 0, 1000).empty()) << c.text;
    }
    EXPECT_TRUE(file.GetInts("missing", 2, 0, 1000).empty());
    file.Set("list", "-100,-5");
    EXPECT_EQ(file.GetInts("list", 2, -1000, 1000), (std::vector<int>{-100, -5}));
}

TEST(SpeedHistoryTest, KeepsTheLatestSamplesPerTaskAndDropsUnlistedTasks) {
    CSpeedHistory history(3);
    int a = 0, b = 0;
    EXPECT_TRUE(history.Samples(&a).empty());
    for (int64_t speed : {1, 2, 3, 4, 5})
        history.Add(&a, speed);
    EXPECT_EQ(history.Samples(&a), (std::deque<int64_t>{3, 4, 5}));
    history.Add(&b, -7);  // a negative speed counts as none
    EXPECT_EQ(history.Samples(&b), (std::deque<int64_t>{0}));
    EXPECT_EQ(history.TaskCount(), 2u);
    history.Retain({&b});
    EXPECT_FALSE(history.Has(&a));
    EXPECT_TRUE(history.Samples(&a).empty());
    EXPECT_TRUE(history.Has(&b));
    history.Forget(&b);
    EXPECT_EQ(history.TaskCount(), 0u);
    EXPECT_EQ(CSpeedHistory(0).Capacity(), 1u);  // never unbounded nor empty
    EXPECT_EQ(CSpeedHistory().Capacity(), CSpeedHistory::kDefaultCapacity);
}

TEST(ProgressMapTest, CellClassesAndDarkness) {
    using K = TMapCellKind;
    const struct {
        int cell;
        TMapCellClass expected;
    } cases[] = {
        {DL_CELL_MISSING, {K::Missing, 0}},
        {DL_CELL_PARTIAL, {K::Partial, 0}},
        {DL_CELL_DONE, {K::Done, 0}},
        {3, {K::Missing, 0}},  // unknown values draw as nothing done
        {15, {K::Missing, 0}},
        {DL_CELL_FETCHING + 1, {K::Fetching, 1}},
        {DL_CELL_FETCHING + 8, {K::Fetching, 8}},
        {DL_CELL_FETCHING + 15, {K::Fetching, 15}},
        {255, {K::Fetching, 15}},  // beyond the engine's range: the most it names
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyMapCell(static_cast<uint8_t>(c.cell)), c.expected) << c.cell;
    EXPECT_EQ(FetchingDarkness(1), 0);
    EXPECT_EQ(FetchingDarkness(0), 0);
    EXPECT_LT(FetchingDarkness(2), FetchingDarkness(3));
    EXPECT_EQ(FetchingDarkness(8), 100);
    EXPECT_EQ(FetchingDarkness(15), 100);
}

TEST(TaskDetailsTest, StatusLine) {
    EXPECT_EQ(StatusLineText(0, u"Whatever"), u"");
    EXPECT_EQ(StatusLineText(404, u"Not Found"), u"404 Not Found");
    EXPECT_EQ(StatusLineText(503, u""), u"503");
}

TEST(TaskDetailsTest, FailedTaskWithTheServersReply) {
    test::CFakeEngine engine;
    TUrlTaskCreateParameter parameter;
    parameter.strUrl = u"http://127.0.0.1/missing.bin";
    parameter.strRefer = u"http://127.0.0.1/page";
    parameter.strSavePath = u"/tmp/out";
    CUrlTask task(engine, parameter);
    task.Start();
    engine.state = DL_STATE_FAILED;
    engine.error = DL_ERR_HTTP_MALFORMED_HEAD;
    engine.fileName = u"missing.bin";
    engine.httpStatus = 404;
    engine.httpReason = u"Not Found";
    const TTaskDetails details = ComputeTaskDetails(
        task, false, [](int32_t code) { return code == DL_ERR_HTTP_MALFORMED_HEAD ? u"HTTP error" : u"?"; });
    EXPECT_EQ(details.url, u"http://127.0.0.1/missing.bin");
    EXPECT_EQ(details.referer, u"http://127.0.0.1/page");
    EXPECT_EQ(details.saveFolder, u"/tmp/out");
    EXPECT_EQ(details.fileName, u"missing.bin");
    EXPECT_EQ(details.size, u"Unknown");
    EXPECT_EQ(details.state, u"FAILED(10003001)");
    EXPECT_EQ(details.error, u"10003001: HTTP error");
    EXPECT_EQ(details.serverReply, u"404 Not Found");
    EXPECT_EQ(details.speed, u"");
    EXPECT_EQ(details.connections, u"0");
}

TEST(TaskDetailsTest, RunningAndQueuedTasks) {
    test::CFakeEngine engine;
    TUrlTaskCreateParameter parameter;
    parameter.strUrl = u"http://127.0.0.1/big.iso";
    CUrlTask task(engine, parameter);
    // Before any run there is no engine task: no reply, no connections.
    TTaskDetails details = ComputeTaskDetails(task, true, {});
    EXPECT_EQ(details.state, u"QUEUED");
    EXPECT_EQ(details.serverReply, u"");
    EXPECT_EQ(details.connections, u"0");
    task.Start();
    engine.state = DL_STATE_RUNNING;
    engine.fileSize = 12 * MiB;
    engine.downloadedSize = 4 * MiB;
    engine.speed = MiB + MiB / 5;
    engine.connectionsInUse = 4;
    engine.httpStatus = 206;
    engine.httpReason = u"Partial Content";
    details = ComputeTaskDetails(task, true, {});  // a running task is not shown as waiting
    EXPECT_EQ(details.state, u"RUNNING");
    EXPECT_EQ(details.size, u"12.0 MiB (12582912 bytes)");
    EXPECT_EQ(details.downloaded, u"4.0 MiB of 12.0 MiB (33.3%)");
    EXPECT_EQ(details.speed, u"1.2 MiB/s");
    EXPECT_EQ(details.connections, u"4");
    EXPECT_EQ(details.serverReply, u"206 Partial Content");
    EXPECT_EQ(details.error, u"");
}

TEST(TaskDetailsTest, ProgressMapComesFromTheEngineTaskOnly) {
    test::CFakeEngine engine;
    CUrlTask task(engine, TUrlTaskCreateParameter{});
    engine.progressMap = {DL_CELL_DONE, DL_CELL_FETCHING + 2};
    uint8_t cells[4] = {};
    EXPECT_EQ(task.GetProgressMap(cells, 4), 0);  // no engine task yet
    task.Start();
    ASSERT_EQ(task.GetProgressMap(cells, 4), 4);
    EXPECT_EQ(cells[0], DL_CELL_DONE);
    EXPECT_EQ(cells[3], DL_CELL_FETCHING + 2);
}

}  // namespace
}  // namespace orv
