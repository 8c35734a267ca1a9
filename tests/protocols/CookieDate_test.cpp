/*
 * Checks ParseCookieDate, which turns the many date forms seen in cookies into seconds since the
 * epoch and gives -1 for anything it cannot read. The tables cover named and numeric dates,
 * two-digit years, times with am or pm, rejected forms, and days large enough to risk overflow.
 */
#include "protocols/CookieDate.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

constexpr int64_t kJun9_2021_101814 = 1623233894;

// Two-digit years below 70 fall in the 2000s, and 70 and above in the 1900s. A bare number is
// taken as seconds unchanged, and results past the 32-bit range, such as 2147483648, come out
// whole.
TEST(ParseCookieDate, CommonForms) {
    const std::pair<const char*, int64_t> cases[] = {
        {"Wed, 09 Jun 2021 10:18:14 GMT", kJun9_2021_101814},
        {"Wednesday, 09-Jun-21 10:18:14 GMT", kJun9_2021_101814},
        {"Wed Jun 9 10:18:14 2021", kJun9_2021_101814},
        {"Wed Jun  9 10:18:14 2021 UTC", kJun9_2021_101814},
        {"06/09/2021 10:18:14", kJun9_2021_101814},
        {"06-09-21 10:18:14", kJun9_2021_101814},
        {"6 9 2021 10:18:14", kJun9_2021_101814},
        {"09 JUNE 2021 10:18", kJun9_2021_101814 - 14},
        {"Thu, 01 Jan 1970 00:00:01 GMT", 1},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Fri, 31 Dec 1999 23:59:59 GMT", 946684799},
        {"Sat, 01-Jan-00 00:00:00 GMT", 946684800},
        {"Mon, 01-Jan-69 00:00:00 GMT", 3124224000},  // two-digit 69 is 2069
        {"Thu, 01-Jan-70 00:00:00 GMT", 0},
        {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},
        {"Fri, 01 Jan 2100 00:00:00 GMT", 4102444800},
        {"Mon, 01 Mar 2100 00:00:00 GMT", 4107542400},  // 2100 is no leap year
        {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"2021 Jun 9 10:18:14", kJun9_2021_101814},     // day and year swapped back
        {"Jun 5 9 2021 10:18:14", kJun9_2021_101814},   // first number is June's index
        {"9 Jun 5 2021 10:18:14", kJun9_2021_101814},   // second number is June's index
        {"12345", 12345},
        {"4102444800", 4102444800},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseCookieDate(text), expected) << text;
}

// 12 am is midnight and 12 pm is noon, while other pm hours gain twelve. Upper-case AM is ignored,
// and two markers make the date unreadable.
TEST(ParseCookieDate, HalfOfTheDay) {
    const std::pair<const char*, int64_t> cases[] = {
        {"Jun 9 2021 10:18:14 am", kJun9_2021_101814},
        {"Jun 9 2021 10:18:14 pm", kJun9_2021_101814 + 12 * 3600},
        {"Jun 9 2021 12:00:00 am", kJun9_2021_101814 - 10 * 3600 - 18 * 60 - 14},
        {"Jun 9 2021 12:00:00 pm", kJun9_2021_101814 + 2 * 3600 - 18 * 60 - 14},
        {"Jun 9 2021 10:18:14 AM", kJun9_2021_101814},  // only lower case counts
        {"Jun 9 2021 10:18:14 am pm", -1},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseCookieDate(text), expected) << text;
}

// Each form here must give -1: fields out of range, repeated parts, doubled or mixed separators,
// and the wrong count of numbers.
TEST(ParseCookieDate, Unreadable) {
    for (const char* text : {
             "", "garbage", "Wed, 09 Jun 2021 GMT",    // no time, more than a number
             "Wed 12345",                              // a weekday with a bare number
             "Jun 9 2021 24:00:00", "Jun 9 2021 10:60:00", "Jun 9 2021 10:00:62",
             "Jun 9 2021 10:18:14 11:00:00",           // second time
             "Jun Jul 9 2021 10:18:14",                // second month
             "Mon Tue Jun 9 2021 10:18:14",            // second weekday
             "13/09/2021 10:18:14", "0/09/2021 10:18:14",
             "06/09 2021 10:18:14",                    // two-number group
             "06--09-2021 10:18:14", "1:2:3:4",        // double separator, fourth number
             "06-09/2021 10:18:14",                    // mixed separators
             "9 06/09/2021 10:18:14",                  // numeric date after a number
             "1 2 3 4 10:18:14", "Jun 9 10:18:14",     // too many / too few numbers
             "Feb 29 2021 10:18:14", "Jun 40 50 10:18:14",
             "Jun 9 999999999999 10:18:14", "Jun 9 2021 1234567890123:00",
         }) {
        EXPECT_EQ(ParseCookieDate(text), -1) << text;
    }
}

// A huge day in the numeric form is not refused but counted as days after the first of the month.
// That is about 8.6e16 seconds, well within int64_t, and the expected value is computed rather
// than written out.
TEST(ParseCookieDate, NoOverflowOnHugeNumbers) {
    EXPECT_EQ(ParseCookieDate("01/999999999999/2021 00:00:00"),
              ParseCookieDate("01/01/2021 00:00:00") + (999999999999 - 1) * 86400);
}

}  // namespace
}  // namespace orv
