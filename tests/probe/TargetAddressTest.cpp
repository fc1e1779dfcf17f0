// Which list lines are addresses a probe uses as they are, and which are names it looks up: IPv4
// in dotted-decimal form, IPv6 in any textual form (RFC 4291 section 2.2, RFC 5952), link-local
// IPv6 with a zone, IPv4-mapped IPv6 as the IPv4 address it maps.
#include <gtest/gtest.h>

#include <net/if.h>

#include <cerrno>
#include <optional>
#include <string>

#include "probe/DelayTimeProbe.h"

namespace quorvex {
namespace {

struct LineCase {
    const char* name;
    std::string line;
    std::optional<std::string> address;  // as Boost writes it (a zone by name); none: a name
    int problem = 0;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TargetLine : public testing::TestWithParam<LineCase> {};

TEST_P(TargetLine, IsAnAddressOrAName) {
    const LineCase& c = GetParam();
    const auto literal = DelayTimeProbe::LiteralAddress(c.line);
    ASSERT_EQ(literal.has_value(), c.address.has_value());
    if (!literal) return;
    EXPECT_EQ(literal->address.to_string(), *c.address);
    EXPECT_EQ(literal->problem, c.problem);
}

const std::string kLoopbackZone = "%" + std::to_string(::if_nametoindex("lo"));

const LineCase kLines[] = {
    {"Ipv4", "192.0.2.1", "192.0.2.1"},
    {"Ipv6Full", "2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
    {"Ipv6Compressed", "2001:db8::1", "2001:db8::1"},
    {"Ipv6UpperCase", "2001:DB8::A", "2001:db8::a"},       // RFC 5952 section 4.3 writes lower
    {"Ipv6Loopback", "::1", "::1"},
    {"Ipv6WithDottedTail", "64:ff9b::192.0.2.1", "64:ff9b::c000:201"},  // RFC 4291 2.2, form 3
    // RFC 4291 section 2.5.5.2: an IPv4-mapped address is the IPv4 host it maps.
    {"Ipv4MappedDotted", "::ffff:192.0.2.1", "192.0.2.1"},
    {"Ipv4MappedHex", "::ffff:c000:201", "192.0.2.1"},
    // RFC 4007 section 11: a zone by interface name or index.
    {"LinkLocalZoneByName", "fe80::1%lo", "fe80::1%lo"},
    {"LinkLocalZoneByIndex", "fe80::1" + kLoopbackZone, "fe80::1%lo"},
    {"LinkLocalUnknownZone", "fe80::1%no-such-if0", "fe80::1", ENODEV},
    // Names: looked up, and so lost when nothing answers for them.
    {"EmptyZone", "fe80::1%", std::nullopt},
    {"Bracketed", "[::1]", std::nullopt},
    {"BracketedWithPort", "[2001:db8::1]:80", std::nullopt},
    {"Ipv4WithPort", "192.0.2.1:80", std::nullopt},
    {"Prefix", "2001:db8::/32", std::nullopt},
    {"TrailingSpace", "::1 ", std::nullopt},
    {"Ipv4WithZone", "192.0.2.1%lo", std::nullopt},
    {"ShortIpv4", "1.2.3", std::nullopt},
    {"Name", "www.example.com", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Lines, TargetLine, testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
