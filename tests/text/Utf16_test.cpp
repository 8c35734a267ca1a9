/*
 * Checks the UTF-8 and UTF-16 conversions: valid text round-trips both ways, and broken or missing
 * input still gives a defined result.
 */
#include <gtest/gtest.h>

#include "Utf16.h"

namespace orv {
namespace {

// Each pair is checked in both directions, so the conversion has to be exact both ways, empty
// strings included.
TEST(StringsTest, WideToNarrowAndBack) {
    struct Case {
        std::u16string wide;
        std::string narrow;
    } cases[] = {
        {u"", ""},
        {u"plain.zip", "plain.zip"},
        {u"caf\u00e9", "caf\xc3\xa9"},
        {u"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NarrowFromWide(c.wide), c.narrow);
        EXPECT_EQ(WideFromNarrow(c.narrow), c.wide);
    }
}

TEST(StringsTest, BrokenInputLosesNothing) {
    // Lone surrogates become U+FFFD; bytes that are not UTF-8 are read as Latin-1.
    EXPECT_EQ(NarrowFromWide(std::u16string(1, u'\xd800')), "\xef\xbf\xbd");
    EXPECT_EQ(WideFromNarrow("a\xe9z"), u"a\u00e9z");
    EXPECT_EQ(WideFromNarrow("\xc3"), u"\u00c3");
    // A sequence that is not valid UTF-8 is taken byte by byte, and each byte becomes the unit of
    // the same value.
    EXPECT_EQ(WideFromNarrow("\xed\xa0\x80"), u"\u00ed\u00a0\u0080");  // encoded surrogate
    EXPECT_EQ(WideFromNarrow("\xc0\xaf"), u"\u00c0\u00af");  // overlong
    // A null pointer or a negative length gives an empty result.
    EXPECT_EQ(NarrowFromWide(nullptr, 3), "");
    EXPECT_EQ(NarrowFromWide(u"abc", -1), "");
}

}  // namespace
}  // namespace orv
