#pragma once
// The scheduler: starts the queue at a time and stops every download at a time, on chosen
// weekdays, and switches to another global speed limit between two times. It decides; the
// window carries the decisions out (starting the queue, stopping, asking, setting the limit).
//
// Times are wall-clock times of the user's time zone. A day's schedule belongs to the day it
// starts on: with the start at 23:00 and the stop at 07:00 on Mondays only, the queue starts
// Monday night and stops Tuesday morning. The same holds for the limit window, which may run
// across midnight as well.
//
// The scheduler reads the time from the clock it is given, so tests step a fake one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "SettingsFile.h"

namespace orv {

using TLocalTime = std::chrono::local_seconds;

// The wall-clock time of the user's time zone now.
TLocalTime LocalClockNow();

// What to do when the queue has nothing left to run (WhenQueueDone.h).
enum class EWhenDone { Nothing, Quit, Suspend, PowerOff };

struct TScheduleSettings {
    static constexpr int kMinutesPerDay = 24 * 60;
    static constexpr uint8_t kEveryDay = 0x7f;

    bool startEnabled = false;
    int startMinute = 2 * 60;  // minute of the day, 0 to 1439
    bool stopEnabled = false;
    int stopMinute = 8 * 60;
    uint8_t days = kEveryDay;  // bit 0 Monday ... bit 6 Sunday; 0: never
    bool limitEnabled = false;
    int limitFromMinute = 8 * 60;
    int limitToMinute = 18 * 60;  // the same as from: the whole day
    int32_t limitBytesPerSecond = 100 * 1024;  // 0: no limit in that window
    EWhenDone whenDone = EWhenDone::Nothing;

    static TScheduleSettings From(const CSettingsFile& file);
    void WriteTo(CSettingsFile& file) const;
    bool operator==(const TScheduleSettings&) const = default;
};

// "02:00" for a minute of the day; and back, nullopt for anything but "H:MM" or "HH:MM"
// within a day.
std::string MinuteText(int minute);
std::optional<int> ParseMinuteText(std::string_view text);

// When the program last looked at the schedule (kept in the settings file, written at exit and
// whenever the scheduler acts), so that the next start knows what it missed.
std::optional<TLocalTime> ReadScheduleSeen(const CSettingsFile& file);
void WriteScheduleSeen(CSettingsFile& file, TLocalTime seen);

enum class EScheduleAction {
    None,
    StartQueue,  // queue the unfinished tasks (UnfinishedTasks in DownloadQueue.h); they
                 // start as the queue's limit allows
    StopAll,     // stop every download
    AskToStart,  // a start was missed (the program was not running, or the computer slept
                 // through it): ask the user before starting anything
};

struct TScheduleStep {
    EScheduleAction action = EScheduleAction::None;
    TLocalTime due{};  // when the start or stop was due
    // The limit to set, when it differs from the one reported before (always at Launch):
    // nullopt inside `limitChanged` means "back to the normal limit of the options".
    bool limitChanged = false;
    std::optional<int32_t> limit;
};

class CScheduler {
public:
    using TClock = std::function<TLocalTime()>;
    // A start found more than this late by a regular look (the computer slept through it)
    // asks instead of starting.
    static constexpr std::chrono::minutes kLateStart{10};

    explicit CScheduler(TClock clock = LocalClockNow);

    // Takes new settings; times already passed do not fire, the limit is reported again at
    // the next look when it changes.
    void SetSettings(const TScheduleSettings& settings) { m_settings = settings; }
    const TScheduleSettings& Settings() const { return m_settings; }

    // The first look after the program starts. `lastSeen`: when the program looked last (from
    // the settings file; nullopt when unknown). A start that fell between then and now, not
    // followed by its stop, gives AskToStart: nothing starts without the user's yes.
    TScheduleStep Launch(std::optional<TLocalTime> lastSeen);
    // A regular look (every few seconds): what fell due since the last look.
    TScheduleStep Tick();
    // The time of the last look, to keep with WriteScheduleSeen.
    TLocalTime LastLook() const { return m_lastLook; }

    // The global limit the schedule wants at a time: the window's, or nullopt (the normal one).
    std::optional<int32_t> LimitAt(TLocalTime time) const;
    // The next start or stop after now (nullopt when none is enabled or no day is chosen),
    // for the window to show.
    struct TNextEvent {
        EScheduleAction action = EScheduleAction::None;
        TLocalTime when{};
    };
    std::optional<TNextEvent> NextEvent() const;

private:
    TScheduleStep WithLimit(TScheduleStep step, TLocalTime now);

    TClock m_clock;
    TScheduleSettings m_settings;
    TLocalTime m_lastLook{};
    bool m_limitReported = false;
    std::optional<int32_t> m_reportedLimit;
};

}  // namespace orv
