/*
 * Runs a weekly schedule that starts the download queue, stops all downloads and applies a speed
 * limit during a time window, storing its settings as text keys. The owner calls Launch once with
 * the time last seen, then calls Tick repeatedly. Each call reports what fell due between the
 * previous look and now, and reports the limit whenever it differs from the one last reported.
 * Times are local wall-clock times, and Tick handles a clock moved backwards.
 */
#include "Scheduler.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <ctime>

namespace orv {

namespace {

using std::chrono::days;
using std::chrono::local_days;
using std::chrono::minutes;

constexpr const char* kKeyStartEnabled = "schedule.start.enabled";
constexpr const char* kKeyStartTime = "schedule.start.time";
constexpr const char* kKeyStopEnabled = "schedule.stop.enabled";
constexpr const char* kKeyStopTime = "schedule.stop.time";
constexpr const char* kKeyDays = "schedule.days";
constexpr const char* kKeyLimitEnabled = "schedule.limit.enabled";
constexpr const char* kKeyLimitFrom = "schedule.limit.from";
constexpr const char* kKeyLimitTo = "schedule.limit.to";
constexpr const char* kKeyLimitRate = "schedule.limit.bytesPerSecond";
constexpr const char* kKeyWhenDone = "schedule.whenDone";
constexpr const char* kKeySeen = "schedule.lastSeen";

// Index i is bit i of the day mask: Monday is bit 0 and Sunday bit 6, matching DayChosen's ISO
// weekday minus one.
constexpr const char* kDayNames[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
// Indexed by EWhenDone, so the order must follow that enum: WriteTo writes a name by its index,
// and From maps a name back to its index.
constexpr const char* kWhenDoneNames[] = {"nothing", "quit", "suspend", "powerOff"};

// A clock set back by more than this (by hand) starts the schedule over from the new time; a
// smaller step back (the end of summer time, a correction) fires nothing twice.
constexpr std::chrono::hours kClockSetBack{2};
// Every weekday comes round within a week: looking further back finds nothing new.
constexpr days kLookBack{8};

std::string DaysText(uint8_t mask) {
    std::string text;
    for (int day = 0; day < 7; ++day) {
        if ((mask & (1u << day)) == 0)
            continue;
        if (!text.empty())
            text += ',';
        text += kDayNames[day];
    }
    return text;
}

std::optional<uint8_t> ParseDays(std::string_view text) {
    // An empty string gives mask 0, meaning no day is chosen. A repeated name just sets its bit
    // again, while an unknown name makes the whole text invalid.
    uint8_t mask = 0;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        int day = 0;
        while (day < 7 && name != kDayNames[day])
            ++day;
        if (day == 7)
            return std::nullopt;
        mask = static_cast<uint8_t>(mask | (1u << day));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
        if (text.empty())
            return std::nullopt;  // "mon,"
    }
    return mask;
}

int ReadMinute(const CSettingsFile& file, const char* key, int fallback) {
    return ParseMinuteText(file.Get(key)).value_or(fallback);
}

bool DayChosen(uint8_t mask, local_days day) {
    const unsigned iso = std::chrono::weekday{day}.iso_encoding();  // 1 Monday ... 7 Sunday
    return (mask & (1u << (iso - 1))) != 0;
}

// An event of the schedule: `minute` past midnight, `dayOffset` days after each chosen day.
struct TDaily {
    int minute = 0;
    int dayOffset = 0;
};

TLocalTime At(local_days day, TDaily event) {
    return TLocalTime{day + days(event.dayOffset)} + minutes(event.minute);
}

// The latest time of the event in (after, upTo].
std::optional<TLocalTime> LatestIn(TLocalTime after, TLocalTime upTo, uint8_t mask,
                                   TDaily event) {
    if (upTo <= after)
        return std::nullopt;
    // Days here are the days the event belongs to. For example, with a 22:00 start and a 01:00
    // stop, a look on Tuesday at 01:30 checks the stop against Monday.
    const local_days last = std::chrono::floor<days>(upTo) - days(event.dayOffset);
    const local_days first =
        std::max(std::chrono::floor<days>(after) - days(event.dayOffset), last - kLookBack);
    for (local_days day = last; day >= first; day -= days(1)) {
        const TLocalTime time = At(day, event);
        if (DayChosen(mask, day) && time > after && time <= upTo)
            return time;
    }
    return std::nullopt;
}

// The earliest time of the event after `after`.
std::optional<TLocalTime> EarliestAfter(TLocalTime after, uint8_t mask, TDaily event) {
    const local_days first = std::chrono::floor<days>(after) - days(event.dayOffset);
    // Example: with a 09:00 start on Mondays only, asked on Monday at 10:00, Monday's 09:00 is not
    // after now, so the loop walks on to the next Monday, seven days later. With no day chosen,
    // the loop ends with nothing.
    for (local_days day = first; day <= first + kLookBack; day += days(1)) {
        const TLocalTime time = At(day, event);
        if (DayChosen(mask, day) && time > after)
            return time;
    }
    return std::nullopt;
}

TDaily StartEvent(const TScheduleSettings& s) {
    return {s.startMinute, 0};
}

// With a start, the stop belongs to the start's day: the next morning when it is not later in
// the day than the start.
TDaily StopEvent(const TScheduleSettings& s) {
    // Example: a 22:00 start and a 06:00 stop give offset 1, so a Friday's run stops on Saturday
    // morning, and Friday alone being chosen is enough for that stop.
    return {s.stopMinute, s.startEnabled && s.stopMinute <= s.startMinute ? 1 : 0};
}

// What fell due in (after, upTo]: the later of the last start and the last stop (a start and
// a stop at the same moment, the end of one day's run and the beginning of the next, start).
TScheduleStep Due(const TScheduleSettings& s, TLocalTime after, TLocalTime upTo) {
    TScheduleStep step;
    const std::optional<TLocalTime> start =
        s.startEnabled ? LatestIn(after, upTo, s.days, StartEvent(s)) : std::nullopt;
    const std::optional<TLocalTime> stop =
        s.stopEnabled ? LatestIn(after, upTo, s.days, StopEvent(s)) : std::nullopt;
    if (start && (!stop || *start >= *stop)) {
        // A start noticed more than kLateStart after it fell due is asked about instead of being
        // done.
        step.action = upTo - *start > CScheduler::kLateStart ? EScheduleAction::AskToStart
                                                              : EScheduleAction::StartQueue;
        step.due = *start;
    } else if (stop) {
        step.action = EScheduleAction::StopAll;
        step.due = *stop;
    }
    return step;
}

}  // namespace

TLocalTime LocalClockNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The local date and time from localtime_r are rebuilt as a time point with no time zone
    // offset, the same way the schedule's minutes are counted.
    const local_days day{std::chrono::year{local.tm_year + 1900} /
                         static_cast<unsigned>(local.tm_mon + 1) /
                         static_cast<unsigned>(local.tm_mday)};
    return TLocalTime{day} + std::chrono::hours(local.tm_hour) + minutes(local.tm_min) +
           std::chrono::seconds(std::min(local.tm_sec, 59));  // a leap second counts as :59
}

std::string MinuteText(int minute) {
    // Example: 545 gives hour 9 and rest 5, built as "9:", then "09:", then "09:05".
    const int hour = minute / 60, rest = minute % 60;
    std::string text = std::to_string(hour) + ":";
    if (hour < 10)
        text.insert(0, "0");
    if (rest < 10)
        text += '0';
    return text + std::to_string(rest);
}

std::optional<int> ParseMinuteText(std::string_view text) {
    const size_t colon = text.find(':');
    // Hours take one or two digits and minutes exactly two, so "9:05" and "09:05" both give 545,
    // while "9:5", "123:00" and "24:00" are rejected.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3)
        return std::nullopt;
    int hour = 0, minute = 0;
    const char* end = text.data() + text.size();
    auto [hourEnd, hourError] = std::from_chars(text.data(), text.data() + colon, hour);
    auto [minuteEnd, minuteError] = std::from_chars(text.data() + colon + 1, end, minute);
    if (hourError != std::errc() || hourEnd != text.data() + colon || minuteError != std::errc() ||
        minuteEnd != end || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    return hour * 60 + minute;
}

TScheduleSettings TScheduleSettings::From(const CSettingsFile& file) {
    TScheduleSettings s;
    s.startEnabled = file.GetBool(kKeyStartEnabled, s.startEnabled);
    s.startMinute = ReadMinute(file, kKeyStartTime, s.startMinute);
    s.stopEnabled = file.GetBool(kKeyStopEnabled, s.stopEnabled);
    s.stopMinute = ReadMinute(file, kKeyStopTime, s.stopMinute);
    // Presence is checked because an existing but empty value means no day is chosen, which
    // differs from the default kept when the key is absent.
    if (file.Has(kKeyDays))
        s.days = ParseDays(file.Get(kKeyDays)).value_or(s.days);
    s.limitEnabled = file.GetBool(kKeyLimitEnabled, s.limitEnabled);
    s.limitFromMinute = ReadMinute(file, kKeyLimitFrom, s.limitFromMinute);
    s.limitToMinute = ReadMinute(file, kKeyLimitTo, s.limitToMinute);
    s.limitBytesPerSecond = file.GetInt(kKeyLimitRate, s.limitBytesPerSecond, 0, INT32_MAX);
    const std::string whenDone = file.Get(kKeyWhenDone);
    for (size_t i = 0; i < std::size(kWhenDoneNames); ++i) {
        // An unknown or missing name leaves the default.
        if (whenDone == kWhenDoneNames[i])
            s.whenDone = static_cast<EWhenDone>(i);
    }
    return s;
}

void TScheduleSettings::WriteTo(CSettingsFile& file) const {
    file.SetBool(kKeyStartEnabled, startEnabled);
    file.Set(kKeyStartTime, MinuteText(startMinute));
    file.SetBool(kKeyStopEnabled, stopEnabled);
    file.Set(kKeyStopTime, MinuteText(stopMinute));
    file.Set(kKeyDays, DaysText(days));
    file.SetBool(kKeyLimitEnabled, limitEnabled);
    file.Set(kKeyLimitFrom, MinuteText(limitFromMinute));
    file.Set(kKeyLimitTo, MinuteText(limitToMinute));
    file.SetInt(kKeyLimitRate, limitBytesPerSecond);
    file.Set(kKeyWhenDone, kWhenDoneNames[static_cast<size_t>(whenDone)]);
}

std::optional<TLocalTime> ReadScheduleSeen(const CSettingsFile& file) {
    const std::string text = file.Get(kKeySeen);
    int64_t seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // Anything other than a whole decimal integer, including an empty value, means no time was
    // seen.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return TLocalTime{std::chrono::seconds(seconds)};
}

void WriteScheduleSeen(CSettingsFile& file, TLocalTime seen) {
    file.Set(kKeySeen, std::to_string(seen.time_since_epoch().count()));
}

CScheduler::CScheduler(TClock clock) : m_clock(std::move(clock)) {
    // A Tick before Launch therefore looks only at the time passed since construction.
    m_lastLook = m_clock();
}

TScheduleStep CScheduler::Launch(std::optional<TLocalTime> lastSeen) {
    const TLocalTime now = m_clock();
    m_lastLook = now;
    // Clearing the flag makes the next WithLimit report the limit even if it has not changed, so
    // the owner applies it at start.
    m_limitReported = false;
    TScheduleStep step;
    // A missing last-seen time, or one not earlier than now, looks at nothing missed.
    if (lastSeen && *lastSeen < now) {
        // While the program was away: a start asks however recent it is (the user did not
        // see it coming), a stop applies (downloads resumed at start stop again).
        step = Due(m_settings, *lastSeen, now);
        if (step.action == EScheduleAction::StartQueue)
            step.action = EScheduleAction::AskToStart;
    }
    return WithLimit(step, now);
}

TScheduleStep CScheduler::Tick() {
    const TLocalTime now = m_clock();
    if (now < m_lastLook) {
        // For a step back under kClockSetBack, the old look time is kept, so the hour repeated at
        // the end of summer time fires nothing until the clock passes it again.
        if (m_lastLook - now > kClockSetBack)
            m_lastLook = now;
        return WithLimit({}, now);
    }
    TScheduleStep step = Due(m_settings, m_lastLook, now);
    m_lastLook = now;
    return WithLimit(step, now);
}

std::optional<int32_t> CScheduler::LimitAt(TLocalTime time) const {
    const TScheduleSettings& s = m_settings;
    if (!s.limitEnabled)
        return std::nullopt;
    // Example: from 22:00 to 06:00 gives 360 - 1320 + 1440 = 480 minutes; equal from and to times
    // give a whole day of 1440.
    const int length = s.limitToMinute > s.limitFromMinute
                           ? s.limitToMinute - s.limitFromMinute
                           : s.limitToMinute - s.limitFromMinute + TScheduleSettings::kMinutesPerDay;
    const local_days today = std::chrono::floor<days>(time);
    // A window that crosses midnight began the day before, so yesterday is checked too, and the
    // chosen day must be the day the window began.
    for (const local_days day : {today, today - days(1)}) {
        const TLocalTime begin = At(day, {s.limitFromMinute, 0});
        if (DayChosen(s.days, day) && time >= begin && time < begin + minutes(length))
            return s.limitBytesPerSecond;
    }
    return std::nullopt;
}

std::optional<CScheduler::TNextEvent> CScheduler::NextEvent() const {
    const TLocalTime now = m_clock();
    const std::optional<TLocalTime> start =
        m_settings.startEnabled ? EarliestAfter(now, m_settings.days, StartEvent(m_settings))
                                : std::nullopt;
    const std::optional<TLocalTime> stop =
        m_settings.stopEnabled ? EarliestAfter(now, m_settings.days, StopEvent(m_settings))
                               : std::nullopt;
    // A start and a stop at the same moment are reported as the start, as in Due.
    if (start && (!stop || *start <= *stop))
        return TNextEvent{EScheduleAction::StartQueue, *start};
    if (stop)
        return TNextEvent{EScheduleAction::StopAll, *stop};
    return std::nullopt;
}

TScheduleStep CScheduler::WithLimit(TScheduleStep step, TLocalTime now) {
    const std::optional<int32_t> limit = LimitAt(now);
    // The limit is reported once after each Launch, and after that only when it changes, including
    // a change to no limit.
    if (!m_limitReported || limit != m_reportedLimit) {
        step.limitChanged = true;
        step.limit = limit;
        m_limitReported = true;
        m_reportedLimit = limit;
    }
    return step;
}

}  // namespace orv
