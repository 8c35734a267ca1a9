/*
 * Reads a cookie date by scanning the text once into TDateParts. Words may name a weekday, a month
 * or am/pm, and digit groups become a time, a numeric date or loose numbers. ParseCookieDate then
 * checks that the parts fit together, picks the day, month and year, widens two-digit years and
 * counts seconds from the epoch through DaysFromCivil. Any conflict or unreadable group gives -1.
 */
#include "protocols/CookieDate.h"

#include <array>
#include <utility>
#include <vector>

#include "protocols/ProtocolText.h"

namespace orv {

namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {
    "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
constexpr std::array<int, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr size_t kMaxDigits = 12;         // keeps every product below in 64 bits
constexpr int64_t kMaxYear = 1000000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsGroupSeparator(char c) { return c == '-' || c == '/' || c == ':'; }

// Filled by Tokenize. Weekday and month stay -1 until a name is seen, and a second, different name
// makes the parse fail.
struct TDateParts {
    int weekday = -1;
    int month = -1;  // zero-based
    bool am = false;
    bool pm = false;
    bool hasTime = false;
    int64_t hour = 0, minute = 0, second = 0;
    std::vector<int64_t> numbers;  // day, month and year numbers in order of appearance
    bool numericDate = false;
};

// Index of the name that word is a case-insensitive prefix of (3 letters at least), or -1.
template <size_t N>
int PrefixIndex(const std::array<std::string_view, N>& names, std::string_view word) {
    if (word.size() < 3) return -1;
    const std::string lower = ToLowerAscii(word);
    for (size_t i = 0; i < N; ++i) {
        if (names[i].starts_with(lower)) return static_cast<int>(i);
    }
    return -1;
}

bool SetOnce(int& slot, int value) {
    if (slot >= 0 && slot != value) return false;
    slot = value;
    return true;
}

bool TakeWord(std::string_view word, TDateParts& parts) {
    // Words that name nothing, such as GMT, are ignored.
    if (word == "am") parts.am = true;
    else if (word == "pm") parts.pm = true;
    else if (int day = PrefixIndex(kWeekdays, word); day >= 0) return SetOnce(parts.weekday, day);
    else if (int month = PrefixIndex(kMonths, word); month >= 0) return SetOnce(parts.month, month);
    return true;
}

bool TakeGroup(const std::vector<int64_t>& nums, const std::string& seps, TDateParts& parts) {
    // A lone number joins the loose numbers; a fourth one fails the parse.
    if (nums.size() == 1) {
        if (parts.numbers.size() >= 3) return false;
        parts.numbers.push_back(nums[0]);
        return true;
    }
    if (seps.find(':') != std::string::npos) {
        if (seps.find_first_not_of(':') != std::string::npos || parts.hasTime) return false;
        parts.hasTime = true;
        parts.hour = nums[0];
        parts.minute = nums[1];
        parts.second = nums.size() == 3 ? nums[2] : 0;
        // Two parts give seconds 0, so '10:18' reads as 10:18:00; an hour above 23 fails.
        return parts.hour <= 23 && parts.minute <= 59 && parts.second <= 61;
    }
    // Only '06/09/2021' or '06-09-2021', with matching separators and before any loose number, is
    // accepted; '06-09/2021' fails.
    if ((seps == "--" || seps == "//") && parts.numbers.empty()) {
        parts.numbers = nums;
        parts.numericDate = true;
        return true;
    }
    return false;
}

// Reads "12", "10:18:14", "06/09/2021" or "09-" from text[pos] on (text[pos] is a digit).
bool ReadNumberGroup(std::string_view text, size_t& pos, TDateParts& parts) {
    std::vector<int64_t> nums;
    std::string seps;
    for (;;) {
        int64_t value = 0;
        const size_t start = pos;
        for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
            // More than kMaxDigits digits fail, which keeps value within 64 bits.
            if (pos - start >= kMaxDigits) return false;
            value = value * 10 + (text[pos] - '0');
        }
        nums.push_back(value);
        if (pos >= text.size() || !IsGroupSeparator(text[pos])) break;
        const bool digitNext = pos + 1 < text.size() && IsDigit(text[pos + 1]);
        if (!digitNext) {
            // '09--' or '09-/' fails; a single trailing separator is dropped.
            if (pos + 1 < text.size() && IsGroupSeparator(text[pos + 1])) return false;
            ++pos;  // "09-Jun": the separator ends the group
            break;
        }
        // A fourth number in one group fails.
        if (nums.size() == 3) return false;
        seps += text[pos++];
    }
    return TakeGroup(nums, seps, parts);
}

bool Tokenize(std::string_view text, TDateParts& parts) {
    size_t pos = 0;
    while (pos < text.size()) {
        if (IsDigit(text[pos])) {
            if (!ReadNumberGroup(text, pos, parts)) return false;
        } else if (IsLetter(text[pos])) {
            const size_t start = pos;
            while (pos < text.size() && (IsLetter(text[pos]) || IsDigit(text[pos]))) ++pos;
            if (!TakeWord(text.substr(start, pos - start), parts)) return false;
        } else {
            // Spaces, commas and other punctuation only separate tokens.
            ++pos;
        }
    }
    return true;
}

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1-12, day 1-31).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Traced for 1970-01-01: the year becomes 1969, era 4, year of era 369, day of year 306 and
    // day of era 135080, and 4*146097 + 135080 - 719468 gives 0. Counting years from March puts
    // February last, so a leap day falls at the end of its year.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t FullYear(int64_t year) {
    // '21' gives 2021, '98' gives 1998, and '2021' stays as written.
    if (year < 70) return 2000 + year;
    if (year < 1900) return 1900 + year;
    return year;
}

int64_t DayLimit(int month, int64_t year) {
    if (month == 1 && year % 4 != 0) return 28;
    return kMonthDays[static_cast<size_t>(month)] + 1;
}

// Day and year with a month name; false when the numbers do not fit it.
bool DayAndYear(const TDateParts& parts, int64_t& day, int64_t& year) {
    const auto& n = parts.numbers;
    if (n.size() < 2) return false;
    if (n.size() == 2) {
        day = n[0], year = n[1];
    } else if (n[0] == parts.month) {
        day = n[1], year = n[2];
    } else if (n[1] == parts.month) {
        day = n[0], year = n[2];
    } else {
        return false;
    }
    const int64_t limit = DayLimit(parts.month, year);
    // Handles numbers written year first. In 'Jun 2021 9' the day 2021 exceeds the limit while 9
    // does not, so they swap to day 9 of 2021.
    if (day > limit && year <= limit) std::swap(day, year);
    return day <= DayLimit(parts.month, year);
}

}  // namespace

int64_t ParseCookieDate(std::string_view text) {
    TDateParts parts;
    if (!Tokenize(text, parts)) return -1;
    if (!parts.hasTime) {
        // Without a time, only a lone number with no names is accepted, read as seconds already,
        // e.g. '1623233894'.
        const bool bare = parts.numbers.size() == 1 && !parts.numericDate && parts.weekday < 0 &&
                          parts.month < 0;
        return bare ? parts.numbers[0] : -1;
    }
    if (parts.am && parts.pm) return -1;
    // '12:30 am' becomes 00:30 and '1:15 pm' becomes 13:15.
    if (parts.am && parts.hour > 11) parts.hour -= 12;
    if (parts.pm && parts.hour < 12) parts.hour += 12;

    int64_t month, day, year;
    if (parts.month < 0) {
        if (parts.numbers.size() != 3) return -1;
        month = parts.numbers[0], day = parts.numbers[1], year = parts.numbers[2];
        // Without a month name the numbers must be month, day, year: '06/09/2021' is 9 June 2021.
        if (month < 1 || month > 12) return -1;
    } else {
        if (!DayAndYear(parts, day, year)) return -1;
        month = parts.month + 1;
    }
    // Larger years fail, so the products below stay in 64 bits.
    if (year > kMaxYear) return -1;
    const int64_t days = DaysFromCivil(FullYear(year), month, 1) + day - 1;
    // For example, 1970-01-02 00:00:01 gives 1 + 60*(0 + 60*(0 + 24*1)) = 86401.
    return parts.second + 60 * (parts.minute + 60 * (parts.hour + 24 * days));
}

}  // namespace orv
