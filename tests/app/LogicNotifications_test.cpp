// Which state changes give a desktop notification, and the tray's tooltip.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

#include "LogicStubTask.h"
#include "logic/Notifications.h"
#include "orvanth.h"

namespace orv {
namespace {

using test::CStubTask;

// Error-text lookup handed to Update. Only code 7 maps to a text, so a failure body gets a second
// line only for a task whose errorCode is 7; any other code gives an empty text that the body
// leaves out.
std::u16string Why(int32_t code) { return code == 7 ? u"connection refused" : u""; }

// Each case seeds the watch with one task in the before state, moves it to the after state and
// checks that Update reports one notification only when the task reaches a completed or failed
// state from a different one. Staying in an ended state, or leaving one, reports nothing.
TEST(NotificationWatchTest, OnlyAChangeToCompletedOrFailedIsNews) {
    struct TCase {
        int32_t before;
        int32_t after;
        int expected;  // 0 none, 1 complete, 2 failed
    };
    const TCase cases[] = {
        {2, 3, 1}, {2, 4, 2}, {5, 3, 1}, {0, 4, 2}, {4, 3, 1},  // a retried failure completes
        {2, 2, 0}, {2, 5, 0}, {3, 3, 0}, {4, 4, 0}, {3, 2, 0},
    };
    for (const TCase& c : cases) {
        CStubTask task;
        task.state = c.before;
        // Every case sets code 7, yet only the failed bodies carry Why's text: completions never
        // use it.
        task.errorCode = 7;
        std::list<CTask*> tasks{&task};
        CNotificationWatch watch;
        // Seed records each task's current state. The first Update then compares against it
        // instead of treating the task as new.
        watch.Seed(tasks);
        task.state = c.after;
        const std::vector<TNotification> due = watch.Update(tasks, Why);
        SCOPED_TRACE(std::to_string(c.before) + "->" + std::to_string(c.after));
        // ASSERT ends the case before due[0] is read when the count is wrong.
        ASSERT_EQ(due.size(), c.expected == 0 ? 0u : 1u);
        if (c.expected == 0)
            continue;
        EXPECT_EQ(due[0].failed, c.expected == 2);
        EXPECT_EQ(due[0].title, c.expected == 2 ? u"Download failed" : u"Download complete");
        // The body is the file name, plus, for a failure, a newline and the text Why gives for the
        // error code.
        EXPECT_EQ(due[0].body,
                  c.expected == 2 ? u"file.bin\nconnection refused" : u"file.bin");
        EXPECT_TRUE(watch.Update(tasks, Why).empty());  // told once
    }
}

// Tasks already ended when Seed runs give no news. A task first seen by Update has no earlier
// state to compare with, so one that is already failed is reported at once.
TEST(NotificationWatchTest, TasksLoadedAsEndedAreNotNewsButNewTasksAre) {
    CStubTask loadedDone, loadedFailed, created;
    loadedDone.state = DL_STATE_COMPLETED;
    loadedFailed.state = DL_STATE_FAILED;
    std::list<CTask*> tasks{&loadedDone, &loadedFailed};
    CNotificationWatch watch;
    watch.Seed(tasks);
    EXPECT_TRUE(watch.Update(tasks, Why).empty());
    // Added after the start and failed before the next look.
    created.state = DL_STATE_FAILED;
    // Pushing the task at the front shows its position in the list does not matter to Update.
    tasks.push_front(&created);
    const std::vector<TNotification> due = watch.Update(tasks, Why);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_TRUE(due[0].failed);
    EXPECT_EQ(due[0].body, u"file.bin");  // no text for the code
}

// Joins pieces (plain appends: GCC 12 warns wrongly about chains of "+" on temporaries).
std::u16string Cat(std::initializer_list<std::u16string_view> parts) {
    std::u16string out;
    for (std::u16string_view part : parts)
        out.append(part);
    return out;
}

// A name that is too long keeps a head and a tail around an ellipsis, counting UTF-16 units and
// never splitting a surrogate pair; an 80-unit name still fits whole.
TEST(NotificationWatchTest, ALongNameIsCutInTheMiddle) {
    struct TCase {
        std::u16string name;
        std::u16string body;
    };
    const std::u16string_view emoji = u"\U0001F600";  // two UTF-16 units
    const std::u16string_view cut = u"\u2026";
    const std::u16string a49(49, u'a'), a50(50, u'a'), a80(80, u'a'), a100(100, u'a');
    const std::u16string a25(25, u'a'), a6000(6000, u'a');
    const std::u16string b28(28, u'b'), b29(29, u'b'), b100(100, u'b');
    // From the expected bodies: a 6004-unit name keeps its first 50 and last 29 units (25 "a" plus
    // ".bin"). With the emoji at units 49–50, a 50-unit head would end inside the pair, so the
    // head stops at 49 and the pair is dropped. With the emoji at 100–101, a 29-unit tail would
    // begin on its second half, so the tail shrinks to the 28 "b"s.
    const TCase cases[] = {
        {u"file.bin", u"file.bin"},
        {a80, a80},  // fits: whole
        {Cat({a6000, u".bin"}), Cat({a50, cut, a25, u".bin"})},
        // a pair at the cut stays whole or goes whole
        {Cat({a49, emoji, b100}), Cat({a49, cut, b29})},
        {Cat({a100, emoji, b28}), Cat({a50, cut, b28})},
    };
    for (const TCase& c : cases) {
        CStubTask task;
        task.state = DL_STATE_RUNNING;
        task.fileName = c.name;
        std::list<CTask*> tasks{&task};
        CNotificationWatch watch;
        watch.Seed(tasks);
        task.state = DL_STATE_COMPLETED;
        const std::vector<TNotification> due = watch.Update(tasks, Why);
        ASSERT_EQ(due.size(), 1u);
        // Printing the name's length on failure tells the cases apart.
        EXPECT_EQ(due[0].body, c.body) << c.name.size();
    }
}

// An Update whose list lacks a task drops what the watch knew about it.
TEST(NotificationWatchTest, ADeletedTaskIsForgotten) {
    CStubTask task;
    task.state = DL_STATE_RUNNING;
    std::list<CTask*> tasks{&task};
    CNotificationWatch watch;
    watch.Seed(tasks);
    // Passing {} gives Update an empty list.
    EXPECT_TRUE(watch.Update({}, Why).empty());
    task.state = DL_STATE_COMPLETED;  // the same object seen again counts as a new task
    EXPECT_EQ(watch.Update(tasks, Why).size(), 1u);
}

// The text is the prefix, a colon and a count with singular or plural. When any download is
// running it adds the speed: bytes below 1 KiB, otherwise one decimal in KiB, MiB or GiB with
// steps of 1024. For example 1536 × 1024 gives 1.5 MiB/s, and a negative speed shows as 0 B/s.
TEST(TrayTextTest, ToolTipInTheUnitsOfTheStatusBar) {
    const struct {
        int running;
        int64_t speed;
        const char16_t* text;
    } cases[] = {
        {0, 0, u"P: no downloads running"},
        {1, 512, u"P: 1 download running, 512 B/s"},
        {1, -5, u"P: 1 download running, 0 B/s"},
        {2, 1024, u"P: 2 downloads running, 1.0 KiB/s"},
        {3, 1536 * 1024, u"P: 3 downloads running, 1.5 MiB/s"},
        {1, int64_t(5) << 30, u"P: 1 download running, 5.0 GiB/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrayToolTipText(u"P", c.running, c.speed), c.text);
}

// A notification carries a pointer to its task. A completion offers Open, then Show in folder; a
// default-built notification with only failed set already yields Details alone.
TEST(NotificationActionsTest, OpenAndShowInFolderWhenCompleteDetailsWhenFailed) {
    CStubTask task;
    task.state = DL_STATE_RUNNING;
    std::list<CTask*> tasks{&task};
    CNotificationWatch watch;
    watch.Seed(tasks);
    task.state = DL_STATE_COMPLETED;
    const std::vector<TNotification> done = watch.Update(tasks, Why);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].task, &task);
    EXPECT_EQ(NotificationActions(done[0]),
              (std::vector<TNotificationAction>{{kActionOpen, u"Open"},
                                                {kActionShowInFolder, u"Show in folder"}}));
    TNotification failed;
    failed.failed = true;
    EXPECT_EQ(NotificationActions(failed),
              (std::vector<TNotificationAction>{{kActionDetails, u"Details"}}));
}

}  // namespace
}  // namespace orv
