#pragma once
// ParseCookieDate: the "expires" dates of Set-Cookie values in their common forms,
// 'Wed, 09 Jun 2021 10:18:14 GMT', 'Wednesday, 09-Jun-21 10:18:14 GMT',
// 'Wed Jun 9 10:18:14 2021', numeric 'mm/dd/yyyy' or 'mm-dd-yyyy' with a time, and a bare
// number of seconds. Time-zone names are ignored (every date is read as UTC).
#include <cstdint>
#include <string_view>

namespace orv {

// Seconds since 1970-01-01 00:00:00 UTC, computed in 64 bits (dates after 2038 work), or -1
// when the text cannot be read. Two-digit years 00-69 are 2000-2069, 70-99 are 1970-1999;
// a year of four digits is taken as written, so dates before 1970 give values <= 0.
int64_t ParseCookieDate(std::string_view text);

}  // namespace orv
