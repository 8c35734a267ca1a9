#pragma once
// Address patterns as curl writes them: one address stands for many.
//
//   [1-120]     1, 2, ..., 120            [001-120]  001, 002, ..., 120 (the first number's
//   [a-z]       a, b, ..., z                          leading zeros set the width)
//   [0-100:25]  0, 25, 50, 75, 100        {one,two}  one, two ({,s} gives "" and "s")
//
// Several patterns multiply, the last one changing fastest: "{a,b}[1-2]" gives a1 a2 b1 b2.
// A backslash makes the next [ ] { } or , plain text, and a bracketed IPv6 host
// ("http://[::1]:8080/") is left as it is. Used by orvanth-get and the application alike.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The most addresses one pattern may give: more is refused with an error instead of
// filling the queue (and memory) with a typo's millions of downloads.
inline constexpr size_t kMaxGlobUrls = 10000;

struct TGlobExpansion {
    std::vector<std::string> urls;  // in order; empty when error is set
    std::string error;  // why the pattern is refused, with the column (from 1) at fault
};

// Expands a pattern into its addresses; text without any pattern gives itself (with its
// backslash escapes removed).
TGlobExpansion ExpandUrlGlob(std::string_view pattern, size_t maxUrls = kMaxGlobUrls);

}  // namespace orv
