// The download queue: which tasks start, in what order, and when places free up; the queue
// settings in the application's settings file; moving tasks up and down.
#include "logic/DownloadQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <vector>

#include "FakeEngine.h"
#include "LogicStubTask.h"
#include "TestFiles.h"
#include "logic/SettingsFile.h"
#include "logic/WindowRules.h"
#include "model/ArchiveFile.h"
#include "model/TasksManager.h"
#include "orvanth.h"

namespace orv {
namespace {

using test::CStubTask;

// Dispatches, then lets every started task run as the engine would.
std::vector<CTask*> DispatchAndRun(CDownloadQueue& queue, const std::list<CTask*>& tasks) {
    // Dispatch returns only the tasks it started. Each is then marked running with size 100,
    // nothing downloaded and speed 10, so the next Dispatch counts it against the limit, as a task
    // already running would be.
    std::vector<CTask*> started = queue.Dispatch(tasks);
    for (CTask* task : started)
        test::MakeRunning(static_cast<CStubTask&>(*task), 100, 0, 10);
    return started;
}

// Five stub tasks, a list holding them in array order, and a queue whose limit of 2 is confirmed
// by the first test starting exactly two.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (CStubTask& task : stubs)
            list.push_back(&task);
    }
    void EnqueueAll() {
        for (CTask* task : list)
            queue.Enqueue(task);
    }

    CStubTask stubs[5];
    std::list<CTask*> list;
    // Declared after the stubs and the list, so it is built after them and destroyed before them.
    CDownloadQueue queue{2};
};

// With five queued, a limit of 2 and nothing running, stubs 0 and 1 start and three stay queued.
// On the second dispatch both still run and fill the two places, so stubs[2] is never started.
TEST_F(QueueTest, StartsInListOrderUpToTheLimit) {
    EnqueueAll();
    EXPECT_EQ(DispatchAndRun(queue, list), (std::vector<CTask*>{&stubs[0], &stubs[1]}));
    EXPECT_EQ(queue.QueuedCount(), 3u);
    EXPECT_TRUE(queue.IsQueued(&stubs[2]));
    EXPECT_TRUE(DispatchAndRun(queue, list).empty());  // nothing ended: nothing starts
    EXPECT_EQ(stubs[2].starts, 0);
}

// Each pass ends one running task and expects exactly the next one in list order to start. Ending
// 0 starts 2, ending 1 starts 3, ending 2 starts 4, and then the queue is empty.
TEST_F(QueueTest, EachEndFreesAPlaceForTheNextInListOrder) {
    EnqueueAll();
    DispatchAndRun(queue, list);
    struct TEnd {
        const char* how;
        int32_t state;
    };
    const TEnd ends[] = {{"completed", 3}, {"failed", 4}, {"stopped", 5}};
    int next = 2;
    int ending = 0;
    for (const TEnd& end : ends) {
        SCOPED_TRACE(end.how);
        // Both the running flag and the state are changed, so the task no longer counts as taking
        // a place.
        stubs[ending].running = false;
        stubs[ending].state = end.state;
        ++ending;
        EXPECT_EQ(DispatchAndRun(queue, list), (std::vector<CTask*>{&stubs[next]}));
        ++next;
    }
    EXPECT_EQ(queue.QueuedCount(), 0u);
}

// Only two tasks are queued. With the limit at 2 and the unqueued stubs[4] already running, one
// place is free, so stubs[0] starts and stubs[1] keeps waiting.
TEST_F(QueueTest, TasksRunningOutsideTheQueueTakePlacesToo) {
    test::MakeRunning(stubs[4], 100, 0, 10);  // started before, e.g. restarted by hand
    queue.Enqueue(&stubs[0]);
    queue.Enqueue(&stubs[1]);
    EXPECT_EQ(DispatchAndRun(queue, list), (std::vector<CTask*>{&stubs[0]}));
    EXPECT_TRUE(queue.IsQueued(&stubs[1]));
}

// Forget removes a task from the queue directly. A task missing from the dispatched list is
// dropped from the queue instead of waiting, so stubs 2 and 3 take the two places.
TEST_F(QueueTest, ForgottenTasksNeverStart) {
    EnqueueAll();
    queue.Forget(&stubs[0]);  // stopped while waiting
    list.remove(&stubs[1]);  // deleted (the list no longer holds it)
    EXPECT_EQ(DispatchAndRun(queue, list), (std::vector<CTask*>{&stubs[2], &stubs[3]}));
    EXPECT_EQ(stubs[0].starts, 0);
    EXPECT_EQ(stubs[1].starts, 0);
    EXPECT_FALSE(queue.IsQueued(&stubs[1]));  // dropped, not kept for a later address
}

// Raising the limit to 4 with two running frees two places for stubs 2 and 3. Lowering it to 1
// while three still run leaves no free place even after stubs[0] completes, and no running task is
// stopped to fit the lower limit.
TEST_F(QueueTest, ALimitChangeTakesEffectAtTheNextDispatch) {
    EnqueueAll();
    DispatchAndRun(queue, list);
    queue.SetLimit(4);
    EXPECT_EQ(DispatchAndRun(queue, list), (std::vector<CTask*>{&stubs[2], &stubs[3]}));
    queue.SetLimit(1);  // lower: nothing is stopped, nothing starts
    stubs[0].running = false;
    stubs[0].state = DL_STATE_COMPLETED;
    EXPECT_TRUE(DispatchAndRun(queue, list).empty());
    EXPECT_EQ(stubs[1].stops + stubs[2].stops + stubs[3].stops, 0);
    EXPECT_TRUE(queue.IsQueued(&stubs[4]));
}

// SetLimit clamps rather than rejects: negative values become 0 and anything above 20 becomes 20.
TEST_F(QueueTest, LimitIsKeptBetweenZeroAndTwenty) {
    const std::pair<int, int> cases[] = {{0, 0}, {-5, 0}, {1, 1}, {3, 3}, {20, 20}, {21, 20}};
    for (auto [asked, kept] : cases) {
        queue.SetLimit(asked);
        EXPECT_EQ(queue.Limit(), kept) << asked;
    }
}

// 0 is no limit: every waiting task starts at once, however many run already.
TEST_F(QueueTest, LimitZeroStartsEverythingAtOnce) {
    queue.SetLimit(TQueueSettings::kNoLimit);
    test::MakeRunning(stubs[4], 100, 0, 10);
    for (int i = 0; i < 4; ++i)
        queue.Enqueue(&stubs[i]);
    EXPECT_EQ(DispatchAndRun(queue, list),
              (std::vector<CTask*>{&stubs[0], &stubs[1], &stubs[2], &stubs[3]}));
    EXPECT_EQ(queue.QueuedCount(), 0u);
}

// A queued task found already running at dispatch leaves the line and is not started a second
// time, so starts stays 0.
TEST_F(QueueTest, ARunningTaskThatWaitsStopsWaiting) {
    queue.Enqueue(&stubs[0]);
    test::MakeRunning(stubs[0], 100, 0, 10);
    EXPECT_TRUE(DispatchAndRun(queue, list).empty());
    EXPECT_FALSE(queue.IsQueued(&stubs[0]));
    EXPECT_EQ(stubs[0].starts, 0);
}

// First in, first out: the line is the order the tasks joined, whatever order the list (or
// a sorted view of it) has; a task enqueued twice keeps its first place.
TEST_F(QueueTest, WaitingTasksStartInTheOrderTheyJoinedWhateverTheSort) {
    // Names run "e" to "a" while sizes rise with the index, so sorting by name and sorting by size
    // give opposite orders, and neither matches the join order.
    for (int i = 0; i < 5; ++i) {
        stubs[i].fileName = std::u16string(1, static_cast<char16_t>(u"edcba"[i]));
        stubs[i].fileSize = 10 * i;
    }
    const std::vector<CTask*> joined = {&stubs[3], &stubs[1], &stubs[4], &stubs[0], &stubs[2]};
    // Every column is tried with every sort direction, and the dispatched order must always equal
    // the join order. The second Enqueue of stubs[3] must neither duplicate it nor move it to the
    // end.
    for (int column = 0; column < kColumnCount; ++column) {
        for (TSortDirection direction :
             {TSortDirection::None, TSortDirection::Ascending, TSortDirection::Descending}) {
            CDownloadQueue line(0);  // no limit: everything starts, in line order
            for (CTask* task : joined)
                line.Enqueue(task);
            line.Enqueue(&stubs[3]);
            const std::vector<CTask*> shown = ShownOrder(list, column, direction, {});
            EXPECT_EQ(line.Dispatch(std::list<CTask*>(shown.begin(), shown.end())), joined)
                << column << " " << static_cast<int>(direction);
        }
    }
}

// Each case enqueues stubs 0 to 4 in order, then moves a set of them. For example, {1, 3} Up swaps
// each with the task above it, giving 1 0 3 2 4. With {0, 2} Up, task 0 cannot rise, so only 2
// passes 1. Top and Bottom keep the moved tasks in line order, not in the order given: {3, 1} Top
// gives 1 3 0 2 4. Move returns false when the line is unchanged.
TEST_F(QueueTest, MovesReorderTheLineAsABlock) {
    using TMove = CDownloadQueue::TMove;
    struct TCase {
        std::vector<int> moving;
        TMove move;
        std::vector<int> line;
        bool changed;
    } const cases[] = {
        {{2}, TMove::Up, {0, 2, 1, 3, 4}, true},
        {{2}, TMove::Down, {0, 1, 3, 2, 4}, true},
        {{2, 3}, TMove::Up, {0, 2, 3, 1, 4}, true},
        {{1, 3}, TMove::Up, {1, 0, 3, 2, 4}, true},
        {{0, 2}, TMove::Up, {0, 2, 1, 3, 4}, true},  // the first stays first
        {{0, 1}, TMove::Up, {0, 1, 2, 3, 4}, false},
        {{4}, TMove::Down, {0, 1, 2, 3, 4}, false},
        {{3, 1}, TMove::Top, {1, 3, 0, 2, 4}, true},
        {{1, 3}, TMove::Bottom, {0, 2, 4, 1, 3}, true},
        {{0}, TMove::Top, {0, 1, 2, 3, 4}, false},
    };
    for (const TCase& c : cases) {
        CDownloadQueue line;
        for (CStubTask& task : stubs)
            line.Enqueue(&task);
        std::vector<CTask*> moving;
        for (int i : c.moving)
            moving.push_back(&stubs[i]);
        moving.push_back(nullptr);  // not waiting: ignored
        EXPECT_EQ(line.Move(moving, c.move), c.changed);
        std::vector<CTask*> expected;
        for (int i : c.line)
            expected.push_back(&stubs[i]);
        EXPECT_EQ(line.Line(), expected) << static_cast<int>(c.move);
    }
}

// Forget followed by Enqueue puts stubs[0] last, so with a limit of 2 the first dispatch starts
// stubs 1 and 2.
TEST_F(QueueTest, AForgottenTaskLeavesTheLineAndJoinsAtTheEndAgain) {
    EnqueueAll();
    queue.Forget(&stubs[0]);
    queue.Enqueue(&stubs[0]);
    EXPECT_EQ(queue.Line(),
              (std::vector<CTask*>{&stubs[1], &stubs[2], &stubs[3], &stubs[4], &stubs[0]}));
    EXPECT_EQ(DispatchAndRun(queue, list), (std::vector<CTask*>{&stubs[1], &stubs[2]}));
}

// Completed tasks are counted and left out of TasksToStart unless its second argument is true.
// UnfinishedTasks keeps only the stopped task, so both failed and completed tasks count as
// finished.
TEST(QueueHelpersTest, CompletedTasksStartOnlyWhenTheUserAgrees) {
    CStubTask completed, failed, stopped;
    completed.state = DL_STATE_COMPLETED;
    failed.state = DL_STATE_FAILED;
    stopped.state = DL_STATE_STOPPED;
    const std::vector<CTask*> selection{&completed, &failed, &stopped};
    EXPECT_EQ(CountCompleted(selection), 1);
    EXPECT_EQ(TasksToStart(selection, false), (std::vector<CTask*>{&failed, &stopped}));
    EXPECT_EQ(TasksToStart(selection, true), selection);
    EXPECT_EQ(UnfinishedTasks({&completed, &failed, &stopped}),
              (std::vector<CTask*>{&stopped}));
}

// Each test gets a fresh temporary folder holding the settings file path.
class SettingsFileTest : public ::testing::Test {
protected:
    std::filesystem::path File() { return folder / "settings.ini"; }
    test::CTempFolder folder;
};

// Load reports a missing file as false. The defaults are then a limit of 3 and resuming at start.
TEST_F(SettingsFileTest, MissingFileGivesTheDefaults) {
    CSettingsFile file;
    EXPECT_FALSE(file.Load(File()));
    EXPECT_EQ(TQueueSettings::From(file), TQueueSettings{});
    EXPECT_EQ(TQueueSettings{}.maxDownloads, 3);
    EXPECT_TRUE(TQueueSettings{}.resumeAtStart);
}

// The known key is parsed from a file mixing CRLF, a comment and a line without '='. The saved
// text, as expected here, drops the comment and the junk line, writes keys in sorted order and
// keeps the unknown window.width. A line break in a key or value becomes a space, an '=' in a key
// becomes '_', and false is written as 0. The file ends up readable and writable by its owner
// only.
TEST_F(SettingsFileTest, RoundTripKeepsUnknownKeys) {
    test::WriteRaw(File(), "# a comment\r\nwindow.width=800\ngarbage line\nqueue.maxDownloads=7\n");
    CSettingsFile file;
    ASSERT_TRUE(file.Load(File()));
    EXPECT_EQ(TQueueSettings::From(file).maxDownloads, 7);
    TQueueSettings settings;
    settings.maxDownloads = 1;
    settings.resumeAtStart = false;
    settings.WriteTo(file);
    file.Set("bad\nkey=", "two\nlines");
    ASSERT_TRUE(file.Save(File()));
    std::string content;
    ASSERT_TRUE(ReadWholeFile(File(), content));
    EXPECT_EQ(content,
              "bad key_=two lines\nqueue.maxDownloads=1\nqueue.resumeAtStart=0\n"
              "window.width=800\n");
    CSettingsFile again;
    ASSERT_TRUE(again.Load(File()));
    EXPECT_EQ(TQueueSettings::From(again), settings);
    EXPECT_EQ(std::filesystem::status(File()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// None of these limits is accepted: empty, above 20, negative, trailing letters, a leading space,
// or too large for an int. The unparsable resumeAtStart falls back too, so the whole result equals
// the defaults.
TEST_F(SettingsFileTest, BadValuesFallBackToTheDefaults) {
    const char* const values[] = {"", "21", "-1", "3x", " 4", "99999999999"};
    for (const char* value : values) {
        test::WriteRaw(File(), std::string("queue.maxDownloads=") + value +
                                   "\nqueue.resumeAtStart=maybe\n");
        CSettingsFile file;
        ASSERT_TRUE(file.Load(File()));
        EXPECT_EQ(TQueueSettings::From(file), TQueueSettings{}) << value;
    }
}

// Zero is in range and stays zero rather than falling back to 3.
TEST_F(SettingsFileTest, ZeroIsKeptAsNoLimit) {
    test::WriteRaw(File(), "queue.maxDownloads=0\n");
    CSettingsFile file;
    ASSERT_TRUE(file.Load(File()));
    EXPECT_EQ(TQueueSettings::From(file).maxDownloads, TQueueSettings::kNoLimit);
}

// MoveTasks shifts the selected tasks one place as a block. For example, {1, 2} up lets b and c
// pass a, giving "bcade", and {2, 3} down lets e pass them, giving "abecd". A selection already at
// the edge, or an empty one, returns false.
TEST(MoveTasksTest, SelectedTasksMoveOnePlaceAsABlock) {
    struct TCase {
        std::vector<int> moved;  // positions in "abcde"
        bool up;
        const char* after;
        bool changed;
    };
    const TCase cases[] = {
        {{2}, true, "acbde", true},        {{2}, false, "abdce", true},
        {{0}, true, "abcde", false},       {{4}, false, "abcde", false},
        {{0, 1}, true, "abcde", false},    {{1, 2}, true, "bcade", true},
        {{1, 3}, true, "badce", true},     {{3, 4}, false, "abcde", false},
        {{0, 2}, true, "acbde", true},     {{2, 3}, false, "abecd", true},
        {{}, true, "abcde", false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.after);
        test::CFakeEngine engine;
        test::CTempFolder folder;
        TasksManager manager(engine, folder / "tasks.dat");
        CTask* t[5];
        for (int i = 4; i >= 0; --i)  // each is added at the front: t[0] ends up first
            t[i] = manager.AddUrlTask({});
        std::vector<CTask*> moved;
        for (int i : test.moved)
            moved.push_back(t[i]);
        EXPECT_EQ(manager.MoveTasks(moved, test.up), test.changed);
        std::string order;
        for (CTask* task : manager.Tasks())
            order += static_cast<char>('a' + (std::find(t, t + 5, task) - t));
        EXPECT_EQ(order, test.after);
    }
}

}  // namespace
}  // namespace orv
