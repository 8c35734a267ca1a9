// The main window's rules: which tasks Start All, Stop All and the exit question pick, the
// order of sorted rows, the progress map without an engine run, and the questions' texts.
#include "logic/WindowRules.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "LogicStubTask.h"
#include "logic/Notifications.h"
#include "orvanth.h"

namespace orv {
namespace {

using test::CStubTask;

// SetUp changes only Running, Completed and Failed stubs, so the queued stub differs from the
// stopped one only through Queued().
enum class TKind { Stopped, Running, Queued, Completed, Failed };

// One stub per kind, named by its letter: s(topped), r(unning), q(ueued), c(ompleted),
// f(ailed); queued tasks are those in `queued`.
class WindowRulesTest : public ::testing::Test {
protected:
    // Names the five stubs s, r, q, c, f and pushes them into `list` in that order, so every
    // expected string below is read against "srqcf".
    void SetUp() override {
        const TKind kinds[] = {TKind::Stopped, TKind::Running, TKind::Queued, TKind::Completed,
                               TKind::Failed};
        for (size_t i = 0; i < stubs.size(); ++i) {
            stubs[i].fileName = std::u16string(1, static_cast<char16_t>(u"srqcf"[i]));
            switch (kinds[i]) {
            case TKind::Running: test::MakeRunning(stubs[i], 100, 10, 5); break;
            case TKind::Completed: stubs[i].state = DL_STATE_COMPLETED; break;
            case TKind::Failed: stubs[i].state = DL_STATE_FAILED; break;
            default: break;
            }
            list.push_back(&stubs[i]);
        }
    }
    // Joins the names' first characters, e.g. {&stubs[3], &stubs[0]} gives "cs", so the string
    // shows both which tasks were picked and in what order.
    static std::string Names(const std::vector<CTask*>& tasks) {
        std::string names;
        for (CTask* task : tasks)
            names += static_cast<char>(task->GetFileName()[0]);
        return names;
    }
    // True only for stubs[2]; passing {} instead leaves the rules with no queued task at all.
    TQueuedTest Queued() {
        return [this](CTask* task) { return task == &stubs[2]; };
    }

    std::array<CStubTask, 5> stubs;
    std::list<CTask*> list;
};

// Stop All and the active count take the running and queued tasks; Start All takes the stopped and
// failed ones, but not the completed one.
TEST_F(WindowRulesTest, StartAllStopAllAndTheActiveCountPickByState) {
    EXPECT_EQ(Names(TasksForStartAll(list, Queued())), "sf");
    EXPECT_EQ(Names(TasksForStopAll(list, Queued())), "rq");
    EXPECT_EQ(ActiveDownloadCount(list, Queued()), 2);
    // Without a queue a waiting task is just stopped.
    EXPECT_EQ(Names(TasksForStartAll(list, {})), "sqf");
    EXPECT_EQ(ActiveDownloadCount(list, {}), 1);
}

// 'B' (0x42) sorts before every lower-case letter, which gives "Bceqr"; by state the queued stub
// ranks as QUEUED even though its own state is stopped.
TEST_F(WindowRulesTest, SortedOrderLeavesTheListAlone) {
    stubs[0].fileName = u"e";
    stubs[4].fileName = u"B";
    struct TCase {
        int column;
        TSortDirection direction;
        std::string shown;
    } const cases[] = {
        {kColumnFileName, TSortDirection::None, "erqcB"},
        {kColumnFileName, TSortDirection::Ascending, "Bceqr"},  // case apart
        {kColumnFileName, TSortDirection::Descending, "rqecB"},
        // FAILED, QUEUED (not STOPPED), RUNNING, STOPPED, SUCCESS
        {kColumnState, TSortDirection::Ascending, "Bqrec"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Names(ShownOrder(list, c.column, c.direction, Queued())), c.shown)
            << c.column << " " << static_cast<int>(c.direction);
    }
    // The list itself keeps its order after every sort above.
    EXPECT_EQ(Names(std::vector<CTask*>(list.begin(), list.end())), "erqcB");
}

// &gone is not in `list` and is dropped; the rest keep the asked order, c before s.
TEST_F(WindowRulesTest, StillListedKeepsTheGivenOrder) {
    CStubTask gone;
    const std::vector<CTask*> asked = {&stubs[3], &gone, &stubs[0]};
    EXPECT_EQ(StillListed(asked, list), (std::vector<CTask*>{&stubs[3], &stubs[0]}));
}

// The engine buffer is shown only when the count equals its three cells; a completed task of
// positive size with no answer (-1 or 0) shows all three cells done, and every other case here
// shows none.
TEST(ProgressCellsTest, EngineCellsOrTheWholeFileOrNothing) {
    const std::vector<uint8_t> engine = {DL_CELL_DONE, 0, 2};
    const std::vector<uint8_t> done(3, DL_CELL_DONE);
    struct TCase {
        int32_t got;
        bool completed;
        int64_t size;
        std::vector<uint8_t> shown;
    } const cases[] = {
        {3, false, 100, engine},  // the engine answered for every cell
        {3, true, 100, engine},
        {-1, true, 100, done},  // completed before the restart: whole
        {0, true, 100, done},
        {-1, true, 0, {}},  // an empty file has nothing to draw
        {-1, true, -1, {}},
        {-1, false, 100, {}},  // unfinished and no run: not known
        {2, false, 100, {}},  // a short answer is not taken for the map
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ProgressCellsToShow(engine, c.got, c.completed, c.size), c.shown)
            << c.got << " " << c.completed << " " << c.size;
}

// The texts show the first argument counting downloaded files and the second the selection; only a
// partial match (1 of 3) adds a detail about "No".
TEST(WindowQuestionsTest, DownloadAgainSaysWhatNoDoes) {
    EXPECT_EQ(DownloadAgainQuestion(1, 1),
              (TQuestion{u"Download Again",
                         u"This file has been downloaded already. Download it again?", u""}));
    EXPECT_EQ(DownloadAgainQuestion(2, 2).text,
              u"The 2 selected files have been downloaded already. Download them again?");
    EXPECT_EQ(DownloadAgainQuestion(2, 2).detail, u"");
    EXPECT_EQ(DownloadAgainQuestion(1, 3).text,
              u"1 of the selected files have been downloaded already. Download them again?");
    EXPECT_EQ(DownloadAgainQuestion(1, 3).detail, u"\"No\" starts only the others.");
}

TEST(WindowQuestionsTest, ExitCountsTheActiveDownloads) {
    EXPECT_EQ(ExitQuestion(1).text, u"A download is still running. Stop it and exit?");
    EXPECT_EQ(ExitQuestion(4).text,
              u"4 downloads are still running or waiting. Stop them and exit?");
    EXPECT_EQ(ExitQuestion(4).detail, u"Unfinished downloads resume from where they stopped.");
}

// First field: a completed task is selected; second: an unfinished one is. MoveAllowed refuses an
// ascending sort with false, allows a descending one with true, and refuses an empty
// TCommandStates.
TEST_F(WindowRulesTest, DeleteKindsAndMoves) {
    EXPECT_EQ(DeleteKindsOf({&stubs[3]}), (TDeleteKinds{true, false}));
    EXPECT_EQ(DeleteKindsOf({&stubs[0], &stubs[4]}), (TDeleteKinds{false, true}));
    EXPECT_EQ(DeleteKindsOf({&stubs[0], &stubs[3]}), (TDeleteKinds{true, true}));
    EXPECT_EQ(DeleteKindsOf({}), (TDeleteKinds{false, false}));
    TCommandStates selected;
    selected.del = true;
    EXPECT_TRUE(MoveAllowed(selected, TSortDirection::None, false));
    EXPECT_FALSE(MoveAllowed(selected, TSortDirection::Ascending, false));
    EXPECT_TRUE(MoveAllowed(selected, TSortDirection::Descending, true));  // the line
    EXPECT_FALSE(MoveAllowed(TCommandStates{}, TSortDirection::None, true));
}

// Only a running task enters the history; once in, a stopped task gets a 0 sample, and a task
// absent from the list passed in is removed.
TEST(SpeedSamplesTest, RunningTasksAndThoseSampledBefore) {
    CStubTask running;
    CStubTask idle;
    test::MakeRunning(running, 100, 0, 7);
    CSpeedHistory history;
    SampleSpeeds(history, {&running, &idle});
    EXPECT_TRUE(history.Has(&running));
    EXPECT_FALSE(history.Has(&idle));
    running.running = false;
    SampleSpeeds(history, {&running, &idle});
    EXPECT_EQ(history.Samples(&running), (std::deque<int64_t>{7, 0}));
    SampleSpeeds(history, {&idle});  // deleted: its history goes
    EXPECT_FALSE(history.Has(&running));
}

// a and b run, so the count is 2; b's negative speed adds nothing to 1024, and c is not counted.
TEST(TrayToolTipTest, CountsOnlyRunningDownloads) {
    CStubTask a;
    CStubTask b;
    CStubTask c;
    test::MakeRunning(a, 100, 0, 1024);
    test::MakeRunning(b, 100, 0, -5);  // an unknown speed adds nothing
    EXPECT_EQ(TrayToolTipFor(u"P", {&a, &b, &c}), TrayToolTipText(u"P", 2, 1024));
}

}  // namespace
}  // namespace orv
