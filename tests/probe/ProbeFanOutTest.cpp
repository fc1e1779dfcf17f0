// Many probes on one host at once, on loopback addresses, on sockets of both kinds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "probe/DelayTimeProbe.h"
#include "probe/HostLookup.h"
#include "probe/IcmpTransport.h"
#include "tests/support/Require.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::IoThread;
using test::WaitUntil;

class ProbeFanOut : public testing::TestWithParam<IcmpSocketKind> {};

// Each socket must get its own replies: raw sockets see every ICMP datagram of the host, and
// datagram sockets are told apart only by the identifier the kernel gave them.
TEST_P(ProbeFanOut, ThreeHundredLoopbackTargetsAllGetTheirReplies) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    std::string why;
    const auto host = test::TestHost::Create(
        &why, {.clientNamespace = true,
               .clientAllowsPingSockets = GetParam() == IcmpSocketKind::Datagram});
    if (!host) QV_SKIP_OR_FAIL(why);

    boost::asio::io_context io;
    AsioProbeClock clock(io);
    HostLookup lookup(io);
    std::vector<std::unique_ptr<DelayTimeProbe>> probes;
    ASSERT_TRUE(host->InClient([&] {
        for (int i = 0; i < 300; ++i)
            probes.push_back(std::make_unique<DelayTimeProbe>(
                "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250),
                std::make_unique<IcmpTransport>(io, GetParam(), OpenIcmpSocket(GetParam())),
                clock, lookup));
    }));
    for (const auto& p : probes) p->Start();
    {
        IoThread running(io, host->ClientName());
        // Two rounds each: request 1's reply is not recorded, request 2's is.
        WaitUntil(
            [&] {
                for (const auto& p : probes)
                    if (p->Statistics().replyCount == 0) return false;
                return true;
            },
            4s);
    }
    int withoutReply = 0;
    for (const auto& p : probes) {
        const ProbeStatistics s = p->Statistics();
        if (s.replyCount == 0) ++withoutReply;
        EXPECT_EQ(s.lostCount, 0u) << p->hostText;
    }
    EXPECT_EQ(withoutReply, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProbeFanOut,
                         testing::Values(IcmpSocketKind::Datagram, IcmpSocketKind::Raw),
                         [](const auto& info) { return std::string(SocketKindName(info.param)); });

}  // namespace
}  // namespace quorvex
