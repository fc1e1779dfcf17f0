// The test host's IPv6 side: a unique-local /64 of each host's own, addresses usable as soon as
// Create returns and reachable both ways, ::1 in the namespaces it makes, the hosts without IPv6
// on the link or in the client, and the client's ping_group_range over ICMPv6 datagram sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "probe/IcmpSocket.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/SocketAddress.h"
#include "tests/support/TestHost.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

in6_addr Parse6(const std::string& text) {
    in6_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &address), 1) << text;
    return address;
}

// A UDP socket bound to `address` (port 0: any); errno tells why not.
UniqueFd BoundUdp(const std::string& address, std::uint16_t port = 0) {
    const SocketAddress local = MakeAddress(address, port);
    UniqueFd fd(::socket(local.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd && ::bind(fd.get(), local.get(), local.size) != 0) return UniqueFd();
    return fd;
}

// The next datagram on `fd` and its sender's address, or nothing within `timeout`.
std::optional<std::pair<std::string, std::string>> ReceiveFrom(
    int fd, std::chrono::milliseconds timeout = 3s) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char data[512];
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = "";
    if (from.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(from).sin6_addr, text, sizeof text);
    else
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(from).sin_addr, text, sizeof text);
    return std::pair{std::string(data, static_cast<std::size_t>(n)), std::string(text)};
}

bool SendTo(int fd, const std::string& data, const std::string& address, std::uint16_t port) {
    const SocketAddress to = MakeAddress(address, port);
    return ::sendto(fd, data.data(), data.size(), 0, to.get(), to.size) ==
           static_cast<ssize_t>(data.size());
}

// Runs `work` on this side of the link: in the client namespace, or here without one.
void OnLocalSide(const TestHost& host, const std::function<void()>& work) {
    if (host.ClientName().empty())
        work();
    else
        ASSERT_TRUE(host.InClient(work));
}

void InHost(const TestHost& host, const std::function<void()>& work) {
    ASSERT_TRUE(RunInNamespace(host.Name(), work));
}

std::unique_ptr<TestHost> MakeHost(const TestHost::Options& options) {
    std::string why;
    auto host = TestHost::Create(&why, options);
    EXPECT_TRUE(host) << why;
    return host;
}

class TestHostTest : public testing::Test {
protected:
    void SetUp() override { QV_REQUIRE_NETWORK_PRIVILEGES(); }
};

TEST_F(TestHostTest, EachHostHasAUniqueLocal64OfItsOwn) {
    const auto first = MakeHost({});
    const auto second = MakeHost({});
    ASSERT_TRUE(first && second);
    std::vector<std::vector<std::uint8_t>> prefixes;
    for (const TestHost* host : {first.get(), second.get()}) {
        SCOPED_TRACE(host->Name());
        const std::string texts[] = {host->LocalAddress6(), host->Address6(),
                                     host->SecondAddress6()};
        std::vector<in6_addr> addresses;
        for (const std::string& text : texts) {
            addresses.push_back(Parse6(text));
            char canonical[INET6_ADDRSTRLEN];
            EXPECT_EQ(::inet_ntop(AF_INET6, &addresses.back(), canonical, sizeof canonical), text)
                << "as inet_ntop writes it, so it compares equal to what sockets report";
            // fd00::/8: unique local addresses, locally assigned (RFC 4193 3.1).
            EXPECT_EQ(addresses.back().s6_addr[0], 0xfd);
        }
        for (const in6_addr& address : addresses)
            EXPECT_TRUE(std::equal(address.s6_addr, address.s6_addr + 8, addresses[0].s6_addr))
                << "one /64";
        EXPECT_NE(texts[0], texts[1]);
        EXPECT_NE(texts[1], texts[2]);
        EXPECT_NE(texts[0], texts[2]);
        prefixes.emplace_back(addresses[0].s6_addr, addresses[0].s6_addr + 8);
    }
    EXPECT_NE(prefixes[0], prefixes[1]);
}

struct LinkCase {
    const char* name;
    TestHost::Options options;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class TestHostLink : public TestHostTest, public testing::WithParamInterface<LinkCase> {};

// A tentative address (duplicate address detection still running) cannot be bound, and packets
// to it are dropped: so each address is bound and reached right after Create, both ways.
TEST_P(TestHostLink, Ipv6AddressesWorkBothWaysAsSoonAsCreateReturns) {
    const auto host = MakeHost(GetParam().options);
    ASSERT_TRUE(host);
    constexpr std::uint16_t kPort = 7007;
    UniqueFd local, main, second;
    OnLocalSide(*host, [&] { local = BoundUdp(host->LocalAddress6()); });
    InHost(*host, [&] {
        main = BoundUdp(host->Address6(), kPort);
        second = BoundUdp(host->SecondAddress6(), kPort);
    });
    ASSERT_TRUE(local) << "bind " << host->LocalAddress6() << ": " << std::strerror(errno);
    ASSERT_TRUE(main && second) << "bind in the host: " << std::strerror(errno);

    for (const auto& [address, socket] : {std::pair{host->Address6(), main.get()},
                                          std::pair{host->SecondAddress6(), second.get()}}) {
        SCOPED_TRACE(address);
        ASSERT_TRUE(SendTo(local.get(), "there", address, kPort)) << std::strerror(errno);
        const auto there = ReceiveFrom(socket);
        ASSERT_TRUE(there.has_value());
        EXPECT_EQ(there->second, host->LocalAddress6());
        sockaddr_in6 localName{};
        socklen_t size = sizeof localName;
        ASSERT_EQ(::getsockname(local.get(), reinterpret_cast<sockaddr*>(&localName), &size), 0);
        ASSERT_TRUE(SendTo(socket, "back", host->LocalAddress6(), ntohs(localName.sin6_port)));
        const auto reply = ReceiveFrom(local.get());
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->first, "back");
        EXPECT_EQ(reply->second, address);
    }
}

// ::1 answers on the loopback of each namespace the host made.
TEST_P(TestHostLink, LoopbackSpeaksIpv6InEveryNamespaceMadeForTheHost) {
    const auto host = MakeHost(GetParam().options);
    ASSERT_TRUE(host);
    std::vector<std::string> namespaces = {host->Name()};
    if (!host->ClientName().empty()) namespaces.push_back(host->ClientName());
    for (const std::string& name : namespaces) {
        SCOPED_TRACE(name);
        std::optional<std::pair<std::string, std::string>> got;
        ASSERT_TRUE(RunInNamespace(name, [&] {
            const UniqueFd fd = BoundUdp("::1");
            sockaddr_in6 self{};
            socklen_t size = sizeof self;
            if (!fd || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&self), &size) != 0)
                return;
            if (SendTo(fd.get(), "self", "::1", ntohs(self.sin6_port))) got = ReceiveFrom(fd.get());
        }));
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->first, "self");
        EXPECT_EQ(got->second, "::1");
    }
}

const LinkCase kLinks[] = {
    {"this_namespace", {}},
    {"client_namespace", {.clientNamespace = true}},
};

INSTANTIATE_TEST_SUITE_P(Links, TestHostLink, testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

// The hosts for tests where IPv6 does not get through: what the client can and cannot do.
TEST_F(TestHostTest, WithoutIpv6OnTheLinkOrInTheClientIpv6HasNoRoute) {
    const struct {
        const char* name;
        TestHost::Options options;
        int sendError;         // sending to Address6 from the client
        bool clientLoopback6;  // ::1 in the client
        bool hostHasAddress6;  // Address6 on the host's side
    } cases[] = {
        {"no_ipv6_on_the_link",
         {.clientNamespace = true, .ipv6OnLink = false},
         ENETUNREACH,
         true,
         false},
        // No IPv6 address to send from, before any route is looked for.
        {"client_ipv6_off",
         {.clientNamespace = true, .clientDisablesIpv6 = true},
         EADDRNOTAVAIL,
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto host = MakeHost(c.options);
        ASSERT_TRUE(host);
        EXPECT_EQ(host->Ipv6OnLink(), c.hostHasAddress6);
        EXPECT_FALSE(host->Address6().empty()) << "reserved for the host all the same";
        int sendError = 0, loopbackError = 0;
        bool ipv4Sent = false;
        ASSERT_TRUE(host->InClient([&] {
            const UniqueFd udp6(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            if (!SendTo(udp6.get(), "x", host->Address6(), 9)) sendError = errno;
            if (!BoundUdp("::1")) loopbackError = errno;
            const UniqueFd udp4(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            ipv4Sent = SendTo(udp4.get(), "x", host->Address(), 9);
        }));
        EXPECT_EQ(sendError, c.sendError) << std::strerror(sendError);
        EXPECT_EQ(loopbackError, c.clientLoopback6 ? 0 : EADDRNOTAVAIL)
            << std::strerror(loopbackError);
        EXPECT_TRUE(ipv4Sent) << "IPv4 works as ever";
        bool bound = false;
        InHost(*host, [&] { bound = static_cast<bool>(BoundUdp(host->Address6())); });
        EXPECT_EQ(bound, c.hostHasAddress6);
        // The responder answers what reaches the host, whatever it has.
        EXPECT_EQ(Responder(*host, AnswerNothing()).Error(), "");
    }
}

// Taking IPv6 away needs a namespace of the test's own: this one's routes are the machine's.
TEST_F(TestHostTest, Ipv6IsTakenAwayOnlyInAClientNamespace) {
    const struct {
        const char* name;
        TestHost::Options options;
    } cases[] = {
        {"no_ipv6_on_the_link", {.ipv6OnLink = false}},
        {"client_ipv6_off", {.clientDisablesIpv6 = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(TestHost::Create(&why, c.options), nullptr);
        EXPECT_NE(why.find("client namespace"), std::string::npos) << why;
    }
}

// The client's net.ipv4.ping_group_range decides over ICMPv6 datagram sockets as over ICMP ones
// (one setting for both families in the kernel); root is no exception.
TEST_F(TestHostTest, ThePingGroupRangeGovernsIcmpv6DatagramSocketsToo) {
    for (const bool allowed : {true, false}) {
        const auto host = MakeHost({.clientNamespace = true, .clientAllowsPingSockets = allowed});
        ASSERT_TRUE(host);
        for (const auto& [family, protocol] :
             {std::pair{AF_INET, int{IPPROTO_ICMP}}, std::pair{AF_INET6, int{IPPROTO_ICMPV6}}}) {
            SCOPED_TRACE(std::string(allowed ? "open" : "closed") +
                         (family == AF_INET ? " ICMP" : " ICMPv6"));
            int error = 0;
            ASSERT_TRUE(host->InClient([&, family = family, protocol = protocol] {
                const UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol));
                if (!fd) error = errno;
            }));
            EXPECT_EQ(error, allowed ? 0 : EACCES) << std::strerror(error);
        }
    }
}

}  // namespace
}  // namespace quorvex::test
