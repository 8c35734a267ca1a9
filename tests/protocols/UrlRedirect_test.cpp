#include <gtest/gtest.h>

#include <string>

#include "protocols/Url.h"

namespace orv {
namespace {

struct TRedirectCase {
    const char* location;
    const char* current;
    const char* expected;
};

class ResolveRedirectTest : public ::testing::TestWithParam<TRedirectCase> {};

TEST_P(ResolveRedirectTest, Resolves) {
    const TRedirectCase& c = GetParam();
    EXPECT_EQ(ResolveRedirect(c.location, c.current), c.expected);
}

// A relative location keeps the scheme, login, host and port of the current URL, and its
// directory unless the location starts at the root.
INSTANTIATE_TEST_SUITE_P(
    KeepsSchemePortAndDirectory, ResolveRedirectTest,
    ::testing::Values(
        TRedirectCase{"b.zip", "https://h:8443/a/x", "https://h:8443/a/b.zip"},
        TRedirectCase{"next/x", "https://h:8443/a/b", "https://h:8443/a/next/x"},
        TRedirectCase{"/root.zip", "https://h:8443/a/b", "https://h:8443/root.zip"},
        TRedirectCase{"b.zip", "http://h", "http://h/b.zip"},
        TRedirectCase{"b.zip", "ftp://u:p@h:2121/d/f", "ftp://u:p@h:2121/d/b.zip"},
        TRedirectCase{"b.zip?v=2", "http://h/a/x?old=1", "http://h/a/b.zip?v=2"},
        TRedirectCase{"?v=2", "http://h/a/x?old=1", "http://h/a/x?v=2"},
        TRedirectCase{"", "http://h/a/x?old=1#f", "http://h/a/x?old=1"},
        TRedirectCase{"#frag", "http://h/a/x", "http://h/a/x"},
        TRedirectCase{"b#frag", "http://h/a/x", "http://h/a/b"},
        // The authority ends at the first "/", "?" or "#"; an "@" after it is no login.
        TRedirectCase{"b.zip", "http://h?x=1", "http://h/b.zip"},
        TRedirectCase{"c", "http://u@h/p?m=a@b.org", "http://u@h/c"},
        TRedirectCase{"/n", "http://h/@scope/pkg", "http://h/n"},
        TRedirectCase{"next", "HTTP://h/a/b", "HTTP://h/a/next"}));

// RFC 3986 section 5.4.1 examples, base http://a/b/c/d;p?q.
INSTANTIATE_TEST_SUITE_P(
    DotSegments, ResolveRedirectTest,
    ::testing::Values(TRedirectCase{"g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
                      TRedirectCase{"./g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
                      TRedirectCase{"g/", "http://a/b/c/d;p?q", "http://a/b/c/g/"},
                      TRedirectCase{"/g", "http://a/b/c/d;p?q", "http://a/g"},
                      TRedirectCase{".", "http://a/b/c/d;p?q", "http://a/b/c/"},
                      TRedirectCase{"./", "http://a/b/c/d;p?q", "http://a/b/c/"},
                      TRedirectCase{"..", "http://a/b/c/d;p?q", "http://a/b/"},
                      TRedirectCase{"../g", "http://a/b/c/d;p?q", "http://a/b/g"},
                      TRedirectCase{"../..", "http://a/b/c/d;p?q", "http://a/"},
                      TRedirectCase{"../../../g", "http://a/b/c/d;p?q", "http://a/g"},
                      TRedirectCase{"/./g", "http://a/b/c/d;p?q", "http://a/g"},
                      TRedirectCase{"/../g", "http://a/b/c/d;p?q", "http://a/g"},
                      TRedirectCase{"g.", "http://a/b/c/d;p?q", "http://a/b/c/g."},
                      TRedirectCase{"..g", "http://a/b/c/d;p?q", "http://a/b/c/..g"},
                      TRedirectCase{"./../g", "http://a/b/c/d;p?q", "http://a/b/g"},
                      TRedirectCase{"g/../h", "http://a/b/c/d;p?q", "http://a/b/c/h"},
                      TRedirectCase{"g;x=1/../y", "http://a/b/c/d;p?q", "http://a/b/c/y"},
                      TRedirectCase{"g?y/./x", "http://a/b/c/d;p?q", "http://a/b/c/g?y/./x"},
                      TRedirectCase{"//g", "http://a/b/c/d;p?q", "http://g"}));

// A location with a scheme of its own is used as it is, even one that does not parse.
INSTANTIATE_TEST_SUITE_P(
    AbsoluteLocations, ResolveRedirectTest,
    ::testing::Values(
        TRedirectCase{"ftp://mirror/f.zip", "https://h:8443/a/b", "ftp://mirror/f.zip"},
        TRedirectCase{"http://other/x#f", "https://h/a", "http://other/x#f"},
        TRedirectCase{"//cdn.test:81/f", "https://h:8443/a/b", "https://cdn.test:81/f"},
        TRedirectCase{"http://u@", "https://h/a", "http://u@"},
        // "://" inside the query does not make a relative location absolute.
        TRedirectCase{"/go?to=http://x/y", "https://h:8443/a/b",
                      "https://h:8443/go?to=http://x/y"}));

TEST(ResolveRedirect, RelativeLocationAgainstUnparsableUrlGivesNothing) {
    EXPECT_EQ(ResolveRedirect("b.zip", "not a url"), "");
    EXPECT_EQ(ResolveRedirect("//h/b", "not a url"), "");
}

TEST(ResolveRedirect, ResultOfARelativeLocationParses) {
    CUrl url;
    ASSERT_TRUE(url.Parse(ResolveRedirect("../c/d.zip?x", "https://h:8443/a/b/")));
    EXPECT_EQ(url.Scheme, SchemeHttps);
    EXPECT_EQ(url.Port, 8443);
    EXPECT_EQ(url.Path, "/a/c/d.zip?x");
}

TEST(ResolveRedirect, SurvivesHugeAndControlInput) {
    std::string dots;
    for (int i = 0; i < 100000; ++i) dots += "../x/./";
    EXPECT_EQ(ResolveRedirect(dots, "http://h/a/b").substr(0, 10), "http://h/x");
    const std::string control("\r\n\0\x7f/..", 7);
    EXPECT_FALSE(ResolveRedirect(control, "http://h/a/b").empty());
}

}  // namespace
}  // namespace orv
