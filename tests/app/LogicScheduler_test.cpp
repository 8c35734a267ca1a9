// The scheduler on a fake clock: starts and stops at the set times on the chosen days, the
// limit window across midnight, what a start missed while the program was away gives, the
// settings in the settings file, and when the queue counts as done.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "LogicStubTask.h"
#include "TestFiles.h"
#include "logic/AppSettings.h"
#include "logic/Scheduler.h"
#include "logic/WhenQueueDone.h"

namespace orv {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Day 0 is Monday 14 December 2026; day 7 the Monday after.
TLocalTime At(int day, int hour, int minute = 0, int second = 0) {
    using namespace std::chrono;
    return TLocalTime{local_days{year{2026} / December / 14}} + days(day) + hours(hour) +
           minutes(minute) + seconds(second);
}

uint8_t Days(std::initializer_list<int> chosen) {  // 0 Monday ... 6 Sunday
    uint8_t mask = 0;
    for (int day : chosen)
        mask = static_cast<uint8_t>(mask | (1u << day));
    return mask;
}

const char* Name(EScheduleAction action) {
    switch (action) {
    case EScheduleAction::None: return "none";
    case EScheduleAction::StartQueue: return "start";
    case EScheduleAction::StopAll: return "stop";
    case EScheduleAction::AskToStart: return "ask";
    }
    return "?";
}

// A scheduler on a clock the test sets.
struct TFixture {
    TLocalTime now = At(0, 0);
    CScheduler scheduler{[this] { return now; }};

    explicit TFixture(const TScheduleSettings& settings) { scheduler.SetSettings(settings); }

    // Steps the clock a minute at a time from `from` to `to` and returns every action with
    // its due time, as "start Mon 02:00".
    std::vector<std::string> Run(TLocalTime from, TLocalTime to) {
        now = from;
        scheduler.Launch(from);
        std::vector<std::string> actions;
        for (now = from + minutes(1); now <= to; now += minutes(1)) {
            const TScheduleStep step = scheduler.Tick();
            if (step.action != EScheduleAction::None)
                actions.push_back(std::string(Name(step.action)) + " " + Text(step.due));
        }
        return actions;
    }

    static std::string Text(TLocalTime time) {
        static const char* const kNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        const auto day = std::chrono::floor<days>(time);
        const int index = static_cast<int>((day - std::chrono::floor<days>(At(0, 0))).count());
        const int minute = static_cast<int>(
            std::chrono::duration_cast<minutes>(time - TLocalTime{day}).count());
        return std::string(kNames[((index % 7) + 7) % 7]) + " " + MinuteText(minute);
    }
};

TScheduleSettings StartStop(int start, int stop, uint8_t chosen = TScheduleSettings::kEveryDay) {
    TScheduleSettings settings;
    settings.startEnabled = start >= 0;
    settings.startMinute = start >= 0 ? start : 0;
    settings.stopEnabled = stop >= 0;
    settings.stopMinute = stop >= 0 ? stop : 0;
    settings.days = chosen;
    return settings;
}

TScheduleSettings LimitWindow(int from, int to, int32_t rate,
                              uint8_t chosen = TScheduleSettings::kEveryDay) {
    TScheduleSettings settings;
    settings.limitEnabled = true;
    settings.limitFromMinute = from;
    settings.limitToMinute = to;
    settings.limitBytesPerSecond = rate;
    settings.days = chosen;
    return settings;
}

TEST(SchedulerTest, StartsAndStopsAtTheSetTimesOnTheChosenDays) {
    struct TCase {
        const char* what;
        TScheduleSettings settings;
        std::vector<std::string> actions;  // over the week from Monday 00:00
    } cases[] = {
        {"every night",
         StartStop(2 * 60, 8 * 60),
         {"start Mon 02:00", "stop Mon 08:00", "start Tue 02:00", "stop Tue 08:00",
          "start Wed 02:00", "stop Wed 08:00", "start Thu 02:00", "stop Thu 08:00",
          "start Fri 02:00", "stop Fri 08:00", "start Sat 02:00", "stop Sat 08:00",
          "start Sun 02:00", "stop Sun 08:00"}},
        {"Monday and Wednesday",
         StartStop(2 * 60, 8 * 60, Days({0, 2})),
         {"start Mon 02:00", "stop Mon 08:00", "start Wed 02:00", "stop Wed 08:00"}},
        // The stop of a night that starts on a chosen day falls on the next day.
        {"Monday night to Tuesday morning",
         StartStop(23 * 60, 7 * 60, Days({0})),
         {"start Mon 23:00", "stop Tue 07:00"}},
        // The night of the Sunday before ends on this Monday.
        {"Sunday nights",
         StartStop(22 * 60 + 30, 6 * 60, Days({6})),
         {"stop Mon 06:00", "start Sun 22:30"}},
        {"start only, weekends",
         StartStop(9 * 60 + 15, -1, Days({5, 6})),
         {"start Sat 09:15", "start Sun 09:15"}},
        {"stop only, Friday",
         StartStop(-1, 17 * 60, Days({4})),
         {"stop Fri 17:00"}},
        // A stop at the start's own time ends a whole day's run, just as the next begins.
        {"round the clock",
         StartStop(12 * 60, 12 * 60, Days({1, 2})),
         {"start Tue 12:00", "start Wed 12:00", "stop Thu 12:00"}},
        {"no day chosen", StartStop(2 * 60, 8 * 60, 0), {}},
        {"nothing enabled", StartStop(-1, -1), {}},
    };
    for (const TCase& c : cases) {
        TFixture fixture(c.settings);
        EXPECT_EQ(fixture.Run(At(0, 0), At(7, 0)), c.actions) << c.what;
    }
}

TEST(SchedulerTest, AStartSleptThroughAsksAndATimelyOneStarts) {
    TFixture fixture(StartStop(2 * 60, 8 * 60));
    struct TCase {
        TLocalTime look;
        EScheduleAction action;
    } cases[] = {
        {At(0, 1, 59, 59), EScheduleAction::None},
        {At(0, 2, 9, 59), EScheduleAction::StartQueue},  // looked at late, but soon enough
        {At(0, 7, 59), EScheduleAction::None},
        {At(0, 8, 0), EScheduleAction::StopAll},
        {At(1, 1, 0), EScheduleAction::None},
        {At(1, 2, 30), EScheduleAction::AskToStart},  // the computer slept until 02:30
        {At(1, 9, 0), EScheduleAction::StopAll},
        // Asleep over whole days: the last thing due was a stop, which still applies (the
        // downloads would have stopped then).
        {At(3, 12, 0), EScheduleAction::StopAll},
        {At(3, 12, 1), EScheduleAction::None},
    };
    fixture.now = At(0, 1);
    fixture.scheduler.Launch(At(0, 0, 30));
    for (const TCase& c : cases) {
        fixture.now = c.look;
        EXPECT_EQ(Name(fixture.scheduler.Tick().action), std::string(Name(c.action)))
            << TFixture::Text(c.look);
        EXPECT_EQ(fixture.scheduler.LastLook(), c.look);
    }
}

TEST(SchedulerTest, AStartMissedWhileTheProgramWasAwayAsks) {
    struct TCase {
        const char* what;
        TScheduleSettings settings;
        std::optional<TLocalTime> lastSeen;
        TLocalTime launch;
        EScheduleAction action;
        TLocalTime due;
    } cases[] = {
        {"closed before the start, back before the stop", StartStop(120, 480), At(0, 1),
         At(0, 3), EScheduleAction::AskToStart, At(0, 2)},
        {"back a minute after the start", StartStop(120, 480), At(0, 1), At(0, 2, 1),
         EScheduleAction::AskToStart, At(0, 2)},
        {"no stop set, back the next day", StartStop(120, -1), At(0, 1), At(1, 10),
         EScheduleAction::AskToStart, At(1, 2)},
        // The stop fell due too: downloads resumed at start stop again.
        {"back after the stop", StartStop(120, 480), At(0, 1), At(0, 9),
         EScheduleAction::StopAll, At(0, 8)},
        {"away a week", StartStop(120, 480), At(0, 1), At(7, 3), EScheduleAction::AskToStart,
         At(7, 2)},
        {"running at the start (it was seen after it)", StartStop(120, 480), At(0, 2, 5),
         At(0, 3), EScheduleAction::None, {}},
        {"not a chosen day", StartStop(120, 480, Days({1})), At(0, 1), At(0, 3),
         EScheduleAction::None, {}},
        {"never seen before", StartStop(120, 480), std::nullopt, At(0, 3),
         EScheduleAction::None, {}},
        {"last seen in the future (clock set back)", StartStop(120, 480), At(2, 1), At(0, 3),
         EScheduleAction::None, {}},
        {"start not enabled", StartStop(-1, 480), At(0, 1), At(0, 3), EScheduleAction::None,
         {}},
    };
    for (const TCase& c : cases) {
        TFixture fixture(c.settings);
        fixture.now = c.launch;
        const TScheduleStep step = fixture.scheduler.Launch(c.lastSeen);
        EXPECT_EQ(Name(step.action), std::string(Name(c.action))) << c.what;
        if (c.action != EScheduleAction::None) {
            EXPECT_EQ(TFixture::Text(step.due), TFixture::Text(c.due)) << c.what;
        }
        // Never starts by itself: the next look has nothing more.
        fixture.now += seconds(5);
        EXPECT_EQ(fixture.scheduler.Tick().action, EScheduleAction::None) << c.what;
    }
}

TEST(SchedulerTest, AClockSetBackFiresNothingTwiceUnlessSetBackByHand) {
    TFixture fixture(StartStop(2 * 60 + 30, -1));
    fixture.now = At(0, 2);
    fixture.scheduler.Launch(At(0, 2));
    fixture.now = At(0, 2, 30);
    EXPECT_EQ(fixture.scheduler.Tick().action, EScheduleAction::StartQueue);
    // The end of summer time: 03:00 becomes 02:00 again; 02:30 does not start a second time.
    fixture.now = At(0, 2, 0);
    EXPECT_EQ(fixture.scheduler.Tick().action, EScheduleAction::None);
    fixture.now = At(0, 2, 45);
    EXPECT_EQ(fixture.scheduler.Tick().action, EScheduleAction::None);
    fixture.now = At(0, 3, 10);
    EXPECT_EQ(fixture.scheduler.Tick().action, EScheduleAction::None);
    // Set back a day by hand: the schedule goes on from the new time.
    fixture.now = At(-1, 2, 0);
    EXPECT_EQ(fixture.scheduler.Tick().action, EScheduleAction::None);
    fixture.now = At(-1, 2, 30);
    EXPECT_EQ(fixture.scheduler.Tick().action, EScheduleAction::StartQueue);
}

TEST(SchedulerTest, TheLimitWindowRunsAcrossMidnight) {
    // Friday night into Saturday morning.
    TScheduleSettings settings = LimitWindow(22 * 60, 6 * 60, 50000, Days({4}));
    struct TCase {
        TLocalTime time;
        std::optional<int32_t> limit;
    } cases[] = {
        {At(4, 21, 59, 59), std::nullopt}, {At(4, 22, 0), 50000},
        {At(4, 23, 59, 59), 50000},        {At(5, 0, 0), 50000},
        {At(5, 5, 59, 59), 50000},         {At(5, 6, 0), std::nullopt},
        {At(5, 22, 30), std::nullopt},     {At(6, 1, 0), std::nullopt},  // Saturday not chosen
        {At(3, 23, 0), std::nullopt},      {At(11, 23, 0), 50000},       // the Friday after
    };
    TFixture fixture(settings);
    for (const TCase& c : cases)
        EXPECT_EQ(fixture.scheduler.LimitAt(c.time), c.limit) << TFixture::Text(c.time);
    // The same window in the day, and "from" equal to "to": the whole day.
    settings.limitFromMinute = 9 * 60;
    settings.limitToMinute = 17 * 60;
    settings.limitBytesPerSecond = 0;  // no limit at all in the window
    fixture.scheduler.SetSettings(settings);
    EXPECT_EQ(fixture.scheduler.LimitAt(At(4, 8, 59)), std::nullopt);
    EXPECT_EQ(fixture.scheduler.LimitAt(At(4, 9, 0)), 0);
    EXPECT_EQ(fixture.scheduler.LimitAt(At(4, 17, 0)), std::nullopt);
    settings.limitToMinute = settings.limitFromMinute;
    fixture.scheduler.SetSettings(settings);
    EXPECT_EQ(fixture.scheduler.LimitAt(At(5, 8, 59)), 0);
    EXPECT_EQ(fixture.scheduler.LimitAt(At(5, 9, 0)), std::nullopt);
    settings.limitEnabled = false;
    fixture.scheduler.SetSettings(settings);
    EXPECT_EQ(fixture.scheduler.LimitAt(At(4, 12, 0)), std::nullopt);
}

TEST(SchedulerTest, TheLimitIsReportedAtLaunchAndWhenItChanges) {
    TScheduleSettings settings = LimitWindow(23 * 60, 1 * 60, 2048);
    TFixture fixture(settings);
    fixture.now = At(0, 22, 58);
    TScheduleStep step = fixture.scheduler.Launch(std::nullopt);
    EXPECT_TRUE(step.limitChanged);
    EXPECT_EQ(step.limit, std::nullopt);
    std::vector<std::string> changes;
    for (fixture.now = At(0, 22, 59); fixture.now <= At(1, 2, 0); fixture.now += minutes(1)) {
        step = fixture.scheduler.Tick();
        if (step.limitChanged)
            changes.push_back(TFixture::Text(fixture.now) + " " +
                              (step.limit ? std::to_string(*step.limit) : "normal"));
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"Mon 23:00 2048", "Tue 01:00 normal"}));
    // New settings: the changed limit comes with the next look.
    settings.limitBytesPerSecond = 4096;
    settings.limitToMinute = 3 * 60;
    fixture.scheduler.SetSettings(settings);
    fixture.now += seconds(1);
    step = fixture.scheduler.Tick();
    EXPECT_TRUE(step.limitChanged);
    EXPECT_EQ(step.limit, 4096);
}

TEST(SchedulerTest, TheNextEventIsShown) {
    TFixture fixture(StartStop(23 * 60, 7 * 60, Days({0, 4})));
    struct TCase {
        TLocalTime now;
        const char* next;
    } cases[] = {
        {At(0, 12, 0), "start Mon 23:00"}, {At(0, 23, 0), "stop Tue 07:00"},
        {At(1, 7, 0), "start Fri 23:00"},  {At(5, 8, 0), "start Mon 23:00"},
    };
    for (const TCase& c : cases) {
        fixture.now = c.now;
        const auto next = fixture.scheduler.NextEvent();
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(std::string(Name(next->action)) + " " + TFixture::Text(next->when), c.next);
    }
    fixture.scheduler.SetSettings(StartStop(-1, -1));
    EXPECT_FALSE(fixture.scheduler.NextEvent().has_value());
}

TEST(SchedulerTest, TimesOfDayAsText) {
    EXPECT_EQ(MinuteText(0), "00:00");
    EXPECT_EQ(MinuteText(2 * 60 + 5), "02:05");
    EXPECT_EQ(MinuteText(23 * 60 + 59), "23:59");
    struct TCase {
        const char* text;
        std::optional<int> minute;
    } cases[] = {{"00:00", 0},         {"2:05", 125},         {"23:59", 1439},
                 {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"12:5", std::nullopt},
                 {"-1:00", std::nullopt}, {"12:00 ", std::nullopt}, {"", std::nullopt},
                 {":30", std::nullopt},   {"123:00", std::nullopt}, {"1x:00", std::nullopt}};
    for (const TCase& c : cases)
        EXPECT_EQ(ParseMinuteText(c.text), c.minute) << c.text;
}

TEST(SchedulerTest, SettingsRoundTripAndKeepTheFileSOtherLines) {
    test::CTempFolder folder;
    const std::filesystem::path path = folder.Path() / "OrvanthSettings.ini";
    // A file of an earlier build: no schedule keys.
    const std::string earlier =
        "newTask.connections=7\nnotify.enabled=0\nqueue.maxDownloads=2\nqueue.resumeAtStart=1\n"
        "someone.else=kept as it was\ntls.verify=1\nwindow.geometry=10,20,300,200\n";
    std::ofstream(path, std::ios::binary) << earlier;
    CSettingsFile file;
    ASSERT_TRUE(file.Load(path));
    TAppSettings settings = TAppSettings::From(file);
    EXPECT_EQ(settings.schedule, TScheduleSettings{});
    EXPECT_EQ(settings.connections, 7u);

    settings.schedule.startEnabled = true;
    settings.schedule.startMinute = 23 * 60 + 30;
    settings.schedule.stopEnabled = true;
    settings.schedule.stopMinute = 6 * 60 + 45;
    settings.schedule.days = Days({0, 1, 2, 3, 4});
    settings.schedule.limitEnabled = true;
    settings.schedule.limitFromMinute = 7 * 60;
    settings.schedule.limitToMinute = 19 * 60;
    settings.schedule.limitBytesPerSecond = 300 * 1024;
    settings.schedule.whenDone = EWhenDone::PowerOff;
    settings.WriteTo(file);
    WriteScheduleSeen(file, At(0, 12, 34, 56));
    ASSERT_TRUE(file.Save(path));

    CSettingsFile read;
    ASSERT_TRUE(read.Load(path));
    EXPECT_EQ(TAppSettings::From(read), settings);
    EXPECT_EQ(ReadScheduleSeen(read), At(0, 12, 34, 56));
    EXPECT_EQ(read.Get("schedule.days"), "mon,tue,wed,thu,fri");
    EXPECT_EQ(read.Get("schedule.start.time"), "23:30");
    EXPECT_EQ(read.Get("schedule.whenDone"), "powerOff");
    // Every line the earlier build wrote is still there, byte for byte.
    std::ifstream in(path, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream lines(earlier);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(now.find(line + "\n"), std::string::npos) << line;

    for (EWhenDone choice : {EWhenDone::Nothing, EWhenDone::Quit, EWhenDone::Suspend}) {
        settings.schedule.whenDone = choice;
        settings.WriteTo(file);
        EXPECT_EQ(TAppSettings::From(file).schedule.whenDone, choice);
    }
}

TEST(SchedulerTest, BadScheduleValuesFallBackToTheDefaults) {
    struct TCase {
        const char* key;
        const char* value;
    } cases[] = {
        {"schedule.start.time", "25:00"},   {"schedule.start.time", "2"},
        {"schedule.stop.time", "08:00pm"},  {"schedule.days", "monday"},
        {"schedule.days", "mon,"},          {"schedule.days", "mon,,tue"},
        {"schedule.start.enabled", "yes"},  {"schedule.limit.bytesPerSecond", "-1"},
        {"schedule.limit.bytesPerSecond", "3000000000"}, {"schedule.limit.from", "7"},
        {"schedule.whenDone", "reboot"},    {"schedule.lastSeen", "soon"},
    };
    for (const TCase& c : cases) {
        CSettingsFile file;
        file.Set(c.key, c.value);
        EXPECT_EQ(TScheduleSettings::From(file), TScheduleSettings{}) << c.key << "=" << c.value;
        EXPECT_EQ(ReadScheduleSeen(file), std::nullopt) << c.key << "=" << c.value;
    }
    CSettingsFile none;
    none.Set("schedule.days", "");  // every day unchosen is a choice, not a bad value
    EXPECT_EQ(TScheduleSettings::From(none).days, 0);
}

class QueueDoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& task : stubs)
            tasks.push_back(&task);
    }
    test::CStubTask stubs[3];
    std::list<CTask*> tasks;
    CDownloadQueue queue{1};
    CQueueDoneWatch watch;

    static void End(test::CStubTask& task, int32_t state) {
        task.running = false;
        task.state = state;
    }
};

TEST_F(QueueDoneTest, DoneOnceWhenEverythingEndedByItself) {
    // One runs, two wait.
    test::MakeRunning(stubs[0], 100, 0, 0);
    queue.Enqueue(&stubs[1]);
    queue.Enqueue(&stubs[2]);
    watch.Seed(tasks, queue);
    EXPECT_FALSE(watch.Update(tasks, queue));
    End(stubs[0], DL_STATE_COMPLETED);
    queue.Dispatch(tasks);  // the next one starts
    test::MakeRunning(stubs[1], 100, 0, 0);
    EXPECT_FALSE(watch.Update(tasks, queue));
    End(stubs[1], DL_STATE_FAILED);  // a failure ends the queue's work as well
    queue.Dispatch(tasks);
    test::MakeRunning(stubs[2], 100, 0, 0);
    EXPECT_FALSE(watch.Update(tasks, queue));
    End(stubs[2], DL_STATE_COMPLETED);
    EXPECT_TRUE(watch.Update(tasks, queue));
    EXPECT_FALSE(watch.Update(tasks, queue));  // once
}

TEST_F(QueueDoneTest, NotDoneWhenStoppedOrAtStart) {
    // Tasks that ended before the program started are no news.
    End(stubs[0], DL_STATE_COMPLETED);
    End(stubs[1], DL_STATE_FAILED);
    watch.Seed(tasks, queue);
    EXPECT_FALSE(watch.Update(tasks, queue));
    // One completes while another runs on, which the user (or the schedule) then stops.
    test::MakeRunning(stubs[0], 100, 0, 0);
    test::MakeRunning(stubs[2], 100, 0, 0);
    EXPECT_FALSE(watch.Update(tasks, queue));
    End(stubs[0], DL_STATE_COMPLETED);
    EXPECT_FALSE(watch.Update(tasks, queue));
    End(stubs[2], DL_STATE_STOPPED);
    EXPECT_FALSE(watch.Update(tasks, queue));
    // The next run starts afresh: a stopped one before it does not count against it.
    test::MakeRunning(stubs[2], 100, 0, 0);
    EXPECT_FALSE(watch.Update(tasks, queue));
    End(stubs[2], DL_STATE_COMPLETED);
    EXPECT_TRUE(watch.Update(tasks, queue));
}

TEST_F(QueueDoneTest, ADownloadAddedAndEndedBetweenTwoLooksCounts) {
    watch.Seed({}, queue);
    End(stubs[0], DL_STATE_COMPLETED);  // new since the last look, and already done
    EXPECT_TRUE(watch.Update(tasks, queue));
    // Deleted while running: the user's doing, not done.
    test::MakeRunning(stubs[1], 100, 0, 0);
    EXPECT_FALSE(watch.Update(tasks, queue));
    tasks.remove(&stubs[1]);
    EXPECT_FALSE(watch.Update(tasks, queue));
}

TEST(WhenDoneTest, NoticeTexts) {
    EXPECT_EQ(WhenDoneNoticeText(EWhenDone::PowerOff, kWhenDoneNoticeSeconds),
              u"The downloads are done. The computer will power off in 60 seconds.");
    EXPECT_EQ(WhenDoneNoticeText(EWhenDone::Suspend, 1),
              u"The downloads are done. The computer will suspend in 1 second.");
    EXPECT_EQ(WhenDoneNoticeText(EWhenDone::Quit, 60), u"");
    EXPECT_EQ(WhenDoneNoticeText(EWhenDone::Nothing, 60), u"");
}

}  // namespace
}  // namespace orv
