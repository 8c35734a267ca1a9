// How an endpoint's host text is read: addresses written as text are ready to connect (an
// IPv6 address also in the brackets a URL or a proxy setting puts around it), anything else is
// a name for the resolver, kept as written.
#include <gtest/gtest.h>

#include "io/SockAddress.h"

namespace orv {
namespace {

TEST(SockAddress, HostTextIsAnAddressOrAName) {
    enum { Name, V4, V6 };
    const struct {
        const char* text;
        int kind;
        const char* host;  // as kept
    } cases[] = {
        {"127.0.0.1", V4, "127.0.0.1"},
        {"::1", V6, "::1"},
        {"[::1]", V6, "::1"},
        {"[2001:db8::7]", V6, "2001:db8::7"},
        {"::ffff:127.0.0.1", V6, "::ffff:127.0.0.1"},
        {"[127.0.0.1]", Name, "[127.0.0.1]"},  // brackets hold IPv6 only
        {"[::1", Name, "[::1"},
        {"::1]", Name, "::1]"},
        {"[]", Name, "[]"},
        {"localhost", Name, "localhost"},
        {"0x7f.1", Name, "0x7f.1"},  // no short or octal IPv4 forms
    };
    for (const auto& c : cases) {
        const TSockAddress a(c.text, 8080);
        EXPECT_EQ(a.IsResolved(), c.kind == V4) << c.text;
        EXPECT_EQ(a.IsIpv6(), c.kind == V6) << c.text;
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, 8080) << c.text;
        if (c.kind == V6) {
            EXPECT_EQ(a.address6.sin6_family, AF_INET6) << c.text;
            EXPECT_EQ(ntohs(a.address6.sin6_port), 8080) << c.text;
        }
    }
}

}  // namespace
}  // namespace orv
