// --metrics HOST:PORT: the forms that are taken, and a clear word for those that are not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/ListenAddress.h"

namespace quorvex {
namespace {

using testing::HasSubstr;

// One row of the table: name becomes the test's suffix through the lambda at the instantiation,
// port is compared only for rows that are taken, and error need only appear somewhere in the
// message.
struct AddressCase {
    const char* name;
    std::string text;
    std::string address;  // expected; empty when the text is refused
    unsigned short port;
    std::string error;  // part of the expected error when refused
};

class ListenAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(ListenAddress, ParsesOrSaysWhy) {
    const AddressCase& row = GetParam();
    std::string error;
    // The result is tested as a bool and dereferenced with ->, so a refused text yields an empty
    // value and fills error.
    const auto endpoint = ParseListenAddress(row.text, &error);
    if (row.address.empty()) {
        // The streamed address is evaluated only when the expectation fails, that is when endpoint
        // holds a value, so the dereference never touches an empty one.
        EXPECT_FALSE(endpoint) << endpoint->address().to_string();
        EXPECT_THAT(error, HasSubstr(row.error));
        // For the Empty row this looks for two adjacent double quotes.
        EXPECT_THAT(error, HasSubstr("\"" + row.text + "\"")) << "the error quotes the input";
    } else {
        // ASSERT rather than EXPECT: a refused parse ends the test here, before the lines below
        // dereference endpoint.
        ASSERT_TRUE(endpoint) << error;
        EXPECT_EQ(endpoint->address().to_string(), row.address);
        EXPECT_EQ(endpoint->port(), row.port);
    }
}

// Rows for a bare port and for localhost expect whatever address kDefaultListenHost holds, so the
// table follows that constant.
const std::string kLoopback = kDefaultListenHost.to_string();
const std::string kBadPort = "the port must be a number from 1 to 65535";

INSTANTIATE_TEST_SUITE_P(
    Rows, ListenAddress,
    testing::ValuesIn(std::vector<AddressCase>{
        // Taken.
        {"PortAloneBindsLoopback", "9100", kLoopback, 9100, ""},
        {"LowestPort", "1", kLoopback, 1, ""},
        {"HighestPort", "65535", kLoopback, 65535, ""},
        {"LeadingZeros", "09100", kLoopback, 9100, ""},
        {"Ipv4Host", "192.0.2.7:9100", "192.0.2.7", 9100, ""},
        {"AllIpv4Interfaces", "0.0.0.0:9100", "0.0.0.0", 9100, ""},
        {"Localhost", "localhost:9100", kLoopback, 9100, ""},
        {"Ipv6LoopbackInBrackets", "[::1]:9100", "::1", 9100, ""},
        {"AllIpv6Interfaces", "[::]:9100", "::", 9100, ""},
        {"Ipv4MappedIpv6", "[::ffff:127.0.0.1]:80", "::ffff:127.0.0.1", 80, ""},
        // Refused.
        {"Empty", "", "", 0, "empty"},
        {"PortZero", "0", "", 0, kBadPort},
        {"PortTooLarge", "65536", "", 0, kBadPort},
        {"PortOfSixDigits", "100000", "", 0, kBadPort},
        {"NegativePort", "-1", "", 0, kBadPort},
        {"SignedPort", "+80", "", 0, kBadPort},
        {"SpaceBeforePort", " 80", "", 0, kBadPort},
        {"SpaceAfterPort", "80 ", "", 0, kBadPort},
        {"PortWithLetters", "91OO", "", 0, kBadPort},
        {"HostWithoutPort", "127.0.0.1", "", 0, kBadPort},
        {"HostAndColonWithoutPort", "127.0.0.1:", "", 0, kBadPort},
        {"ColonAndPortWithoutHost", ":9100", "", 0, "no host before ':'"},
        {"HostName", "metrics.example.com:9100", "", 0, "is not an IPv4 address"},
        {"Ipv4OctetTooLarge", "256.0.0.1:9100", "", 0, "is not an IPv4 address"},
        {"Ipv4ShortForm", "127.1:9100", "", 0, "is not an IPv4 address"},
        {"Ipv6WithoutBrackets", "::1:9100", "", 0, "in brackets"},
        {"Ipv6WithoutClosingBracket", "[::1:9100", "", 0, "without its ']'"},
        {"Ipv6WithoutPort", "[::1]", "", 0, "expected :PORT after ']'"},
        {"Ipv6WithoutColon", "[::1]9100", "", 0, "expected :PORT after ']'"},
        {"Ipv4InBrackets", "[127.0.0.1]:9100", "", 0, "is not an IPv6 address"},
        {"EmptyBrackets", "[]:9100", "", 0, "is not an IPv6 address"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A null error pointer is allowed: the parse still refuses "x" and accepts "9100".
TEST(ListenAddressError, MayBeLeftOut) {
    EXPECT_FALSE(ParseListenAddress("x", nullptr));
    EXPECT_TRUE(ParseListenAddress("9100", nullptr));
}

}  // namespace
}  // namespace quorvex
