// The rules of the echo exchange, on a simulated network and a clock the test drives: the 5 s
// reply timeout, the 500 ms pause, which replies count, the sequence numbers and the lookups.
// Every scenario runs with the datagrams of both socket kinds (raw ones behind their IPv4 header).
#include <gtest/gtest.h>

#include <netdb.h>

#include <memory>
#include <string>
#include <vector>

#include "probe/DelayTimeProbe.h"
#include "tests/support/ProbeTestPeer.h"
#include "tests/support/SimulatedNetwork.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::SeenRequest;
using test::SimulatedNetwork;

constexpr auto kTimeout = DelayTimeProbe::kReplyTimeout;
constexpr auto kPause = DelayTimeProbe::kPauseAfterReply;
const char* const kHost = "192.0.2.1";

std::string KindName(IcmpSocketKind kind) { return std::string(SocketKindName(kind)); }

// A probe on the simulated network, with datagrams as a socket of `kind` delivers them.
class SimulatedProbe : public testing::Test {
protected:
    DelayTimeProbe& Probe(IcmpSocketKind kind, const std::string& target,
                          std::uint16_t lastSequenceNumber = 0) {
        probe_ = std::make_unique<DelayTimeProbe>(target, net_.Transport(kind), net_, net_);
        DelayTimeProbeTestPeer::SetLastSequenceNumber(*probe_, lastSequenceNumber);
        probe_->Start();
        return *probe_;
    }

    // Time between request `later` and the one before it.
    SimulatedNetwork::Duration Gap(std::size_t later) const {
        return net_.Sent().at(later).at - net_.Sent().at(later - 1).at;
    }

    SimulatedNetwork net_;
    std::unique_ptr<DelayTimeProbe> probe_;  // goes before the network
};

class Exchange : public SimulatedProbe, public testing::WithParamInterface<IcmpSocketKind> {
protected:
    DelayTimeProbe& Probe(const std::string& target, std::uint16_t lastSequenceNumber = 0) {
        return SimulatedProbe::Probe(GetParam(), target, lastSequenceNumber);
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, Exchange,
                         testing::Values(IcmpSocketKind::Datagram, IcmpSocketKind::Raw),
                         [](const auto& info) { return KindName(info.param); });

TEST_P(Exchange, FirstReplyOnlyEndsTheWaitAndLaterRepliesRecordTheDelay) {
    net_.AddHost(kHost, test::AnswerAfter(20ms));
    DelayTimeProbe& probe = Probe(kHost);

    net_.Advance(20ms);  // request 1 answered: nothing is recorded for it
    ProbeStatistics s = probe.Statistics();
    EXPECT_TRUE(s.answered);
    EXPECT_EQ(s.replyCount, 0u);
    EXPECT_EQ(s.minDelayMs, ProbeStatistics::kNoDelayYet);
    EXPECT_EQ(s.state, ProbeState::Probing);
    EXPECT_EQ(s.Address(), boost::asio::ip::make_address(kHost));

    net_.Advance(kPause - 1ms);
    EXPECT_EQ(net_.Sent().size(), 1u) << "the pause is 500 ms";
    net_.Advance(1ms);
    ASSERT_EQ(net_.Sent().size(), 2u);
    net_.Advance(20ms);
    s = probe.Statistics();
    EXPECT_EQ(s.replyCount, 1u);
    EXPECT_EQ(s.lastDelayMs, 20u);
    EXPECT_EQ(s.totalDelayMs, 20u);
    EXPECT_EQ(s.minDelayMs, 20u);
    EXPECT_EQ(s.maxDelayMs, 20u);
    EXPECT_EQ(s.sentCount, 2u);
    EXPECT_EQ(s.lostCount, 0u);

    const auto& sent = net_.Sent();
    EXPECT_EQ(sent[0].sequenceNumber, 1);
    EXPECT_EQ(sent[1].sequenceNumber, 2);
    EXPECT_EQ(sent[0].identifier, probe.Identifier());
    EXPECT_EQ(sent[1].identifier, probe.Identifier());
    EXPECT_EQ(Gap(1), 20ms + kPause);
}

TEST_P(Exchange, ReplyTimeoutCountsALossAndSendsAtOnce) {
    net_.AddHost(kHost, [](const SeenRequest&, std::size_t index) {
        return index == 0 ? std::vector<Answer>{} : std::vector<Answer>{Answer{.delay = 200ms}};
    });
    DelayTimeProbe& probe = Probe(kHost);

    net_.Advance(kTimeout - 1ms);
    EXPECT_EQ(probe.Statistics().lostCount, 0u);
    EXPECT_EQ(net_.Sent().size(), 1u);
    net_.Advance(1ms);
    ASSERT_EQ(net_.Sent().size(), 2u);
    EXPECT_EQ(Gap(1), kTimeout);
    EXPECT_EQ(net_.Sent()[1].sequenceNumber, 2);
    EXPECT_EQ(probe.Statistics().lostCount, 1u);
    EXPECT_EQ(probe.LossPercent(), 100);
    net_.Advance(200ms);
    EXPECT_EQ(probe.Statistics().replyCount, 1u);
    EXPECT_EQ(probe.Statistics().lastDelayMs, 200u);
    EXPECT_EQ(probe.LossPercent(), 50);
}

// Request 1 gets its answer 6 s late, after its timeout: the answer is no reply to request 2.
TEST_P(Exchange, AReplyAfterItsTimeoutCountsForNoLaterRequest) {
    net_.AddHost(kHost, [](const SeenRequest&, std::size_t index) {
        return std::vector<Answer>{Answer{.delay = index == 0 ? 6s : 2000ms}};
    });
    DelayTimeProbe& probe = Probe(kHost);

    net_.Advance(kTimeout + 1500ms);  // request 1's answer arrived; request 2's is due at 7 s
    EXPECT_EQ(probe.Statistics().replyCount, 0u);
    EXPECT_FALSE(probe.Statistics().answered);
    net_.Advance(500ms);
    EXPECT_EQ(probe.Statistics().lastDelayMs, 2000u);
    EXPECT_EQ(probe.Statistics().lostCount, 1u);
}

// Every request is answered twice: at 20 ms and again at 220 ms, inside the pause. The copy is no
// reply of its own: it is not recorded and does not end the pause early.
TEST_P(Exchange, CopiesOfAReplyAreNotCountedAndDoNotCutThePause) {
    net_.AddHost(kHost, [](const SeenRequest&, std::size_t) {
        return std::vector<Answer>{Answer{.delay = 20ms}, Answer{.delay = 220ms}};
    });
    DelayTimeProbe& probe = Probe(kHost);

    net_.Advance(3 * (20ms + kPause) + 300ms);
    ASSERT_EQ(net_.Sent().size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(Gap(i), 20ms + kPause) << "request " << i + 1;
    const ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.replyCount, 3u);  // requests 2, 3 and 4
    EXPECT_EQ(s.maxDelayMs, 20u);
    EXPECT_EQ(s.lostCount, 0u);
}

TEST_P(Exchange, SequenceNumberWrapsAndRepliesToZeroAndOneRecordNothing) {
    net_.AddHost(kHost, test::AnswerAfter(0ms));
    DelayTimeProbe& probe = Probe(kHost, 65533);

    net_.Advance(4 * kPause);
    std::vector<std::uint16_t> sequence;
    for (const auto& r : net_.Sent()) sequence.push_back(r.sequenceNumber);
    EXPECT_EQ(sequence, (std::vector<std::uint16_t>{65534, 65535, 0, 1, 2}));
    // 65534 and 65535 were recorded, 0 and 1 were not, and 2 was answered at once.
    EXPECT_EQ(probe.Statistics().replyCount, 3u);
    EXPECT_EQ(probe.Statistics().lostCount, 0u);
}

TEST_P(Exchange, NothingIsSentBeforeStartAndTheFirstRequestLeavesAfterTheStartDelay) {
    net_.AddHost(kHost, test::AnswerAfter(1ms));
    DelayTimeProbe probe(kHost, net_.Transport(GetParam()), net_, net_);
    net_.Advance(1h);
    EXPECT_TRUE(net_.Sent().empty());
    EXPECT_EQ(probe.Statistics().state, ProbeState::Idle);
    EXPECT_FALSE(probe.Statistics().Address());

    const auto started = net_.Now();
    probe.Start(250us);
    net_.Advance(250us);
    ASSERT_EQ(net_.Sent().size(), 1u);
    EXPECT_EQ(net_.Sent()[0].at - started, 250us);
}

// Request 2 first gets `odd` at once, then the true reply 100 ms later; later requests get no
// answer. A dropped `odd` leaves one delay of 100 ms; an accepted one ends the request at 0 ms,
// and the true reply, now a copy, is dropped.
struct OddReplyCase {
    const char* name;
    Answer odd;
    bool accepted;
};

void PrintTo(const OddReplyCase& c, std::ostream* os) { *os << c.name; }

class OddReply : public SimulatedProbe,
                 public testing::WithParamInterface<std::tuple<OddReplyCase, IcmpSocketKind>> {};

TEST_P(OddReply, IsDroppedOrAcceptedByTheMatchingRules) {
    const auto& [c, kind] = GetParam();
    net_.AddHost(kHost, [&](const SeenRequest&, std::size_t index) {
        if (index == 0) return std::vector<Answer>{Answer{}};
        if (index > 1) return std::vector<Answer>{};
        return std::vector<Answer>{c.odd, Answer{.delay = 100ms}};
    });
    DelayTimeProbe& probe = Probe(kind, kHost);

    net_.Advance(kPause + 200ms);
    const ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.replyCount, 1u);
    EXPECT_EQ(s.lostCount, 0u);
    EXPECT_EQ(s.lastDelayMs, c.accepted ? 0u : 100u);
}

const OddReplyCase kOddReplies[] = {
    {"from_another_address", {.fromSecondAddress = true}, false},
    {"echo_request", {.type = 8}, false},
    {"time_exceeded", {.type = 11}, false},
    {"port_unreachable", {.type = 3, .code = 3}, false},
    {"previous_sequence", {.sequenceNumber = 1}, false},
    {"next_sequence", {.sequenceNumber = 3}, false},
    {"other_identifier", {.otherIdentifier = true}, false},
    // Neither the code nor the checksum is the probe's to check (the kernel checks the checksum
    // before a datagram socket sees the reply).
    {"nonzero_code", {.code = 7}, true},
    {"wrong_checksum", {.wrongChecksum = true}, true},
    {"long_reply", {.extraBytes = 1400}, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, OddReply,
                         testing::Combine(testing::ValuesIn(kOddReplies),
                                          testing::Values(IcmpSocketKind::Datagram,
                                                          IcmpSocketKind::Raw)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    KindName(std::get<1>(info.param));
                         });

// A name that cannot be looked up is shown as lost, with the reason, and looked up again 5 s
// after each failure; it sends nothing meanwhile.
TEST_P(Exchange, UnresolvableNameCountsALossPerFailedLookupAndIsRetried) {
    DelayTimeProbe& probe = Probe("no-such-host.invalid");

    net_.Advance(0ms);
    ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.lostCount, 1u);
    EXPECT_EQ(s.state, ProbeState::LookupFailed);
    EXPECT_EQ(s.lookupError, EAI_NONAME);
    EXPECT_EQ(s.LossPercent(), 100);
    EXPECT_FALSE(s.answered);
    EXPECT_EQ(probe.hostText, "no-such-host.invalid");

    net_.Advance(DelayTimeProbe::kLookupRetry - 1ms);
    EXPECT_EQ(net_.LookupsOf("no-such-host.invalid"), 1u);
    net_.Advance(1ms);
    EXPECT_EQ(net_.LookupsOf("no-such-host.invalid"), 2u);
    EXPECT_EQ(probe.Statistics().lostCount, 2u);
    EXPECT_TRUE(net_.Sent().empty());
}

// A slow name server holds up only its own name; a name that fails first and resolves later
// starts probing then, without a request lost on its way.
TEST_P(Exchange, ANameStartsProbingWhenItsLookupSucceeds) {
    net_.AddHost(kHost, test::AnswerAfter(10ms));
    net_.SetName("slow.test", "", 2s, EAI_AGAIN);
    DelayTimeProbe& probe = Probe("slow.test");

    net_.Advance(1s);
    EXPECT_EQ(probe.Statistics().state, ProbeState::Resolving);
    EXPECT_EQ(probe.Statistics().lostCount, 0u);
    net_.Advance(1s);
    EXPECT_EQ(probe.Statistics().state, ProbeState::LookupFailed);
    EXPECT_EQ(probe.Statistics().lookupError, EAI_AGAIN);

    net_.SetName("slow.test", kHost, 2s);
    net_.Advance(DelayTimeProbe::kLookupRetry + 2s);
    ASSERT_EQ(net_.Sent().size(), 1u);
    EXPECT_EQ(net_.Sent()[0].to, kHost);
    net_.Advance(10ms + kPause + 10ms);
    const ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.state, ProbeState::Probing);
    EXPECT_EQ(s.lookupError, 0);
    EXPECT_EQ(s.lostCount, 1u);  // the failed lookup
    EXPECT_EQ(s.replyCount, 1u);
}

// Without a route the connect and every request fail; the probe keeps its rhythm of one request
// per timeout, says why, and narrows its socket once the route is back.
TEST_P(Exchange, AnUnreachableTargetLosesEveryRequestUntilItIsReachable) {
    net_.AddHost(kHost, test::AnswerAfter(5ms));
    net_.SetUnreachable(kHost);
    DelayTimeProbe& probe = Probe(kHost);

    net_.Advance(3 * kTimeout);
    ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.lostCount, 3u);
    EXPECT_EQ(s.sentCount, 4u);
    EXPECT_EQ(s.problem, ENETUNREACH);
    EXPECT_TRUE(net_.Sent().empty());
    net_.SetUnreachable(kHost, false);
    net_.Advance(kTimeout + 10ms);  // request 4 went nowhere; request 5 is answered
    s = probe.Statistics();
    EXPECT_EQ(s.lostCount, 4u);
    EXPECT_EQ(s.replyCount, 1u);
    EXPECT_EQ(s.problem, 0);
}

// The host stops answering at request 4 and answers again from request 9: requests 4 to 8 are
// lost, marked at their own exchanges; the target is down from request 4 on (dated at its send,
// known at the third timeout) and up at request 9's reply.
TEST_P(Exchange, ThreeLossesInARowAreAnOutageUntilTheNextReply) {
    net_.AddHost(kHost, [](const SeenRequest& request, std::size_t) {
        const bool silent = request.sequenceNumber >= 4 && request.sequenceNumber <= 8;
        return silent ? std::vector<Answer>{} : std::vector<Answer>{Answer{.delay = 10ms}};
    });
    DelayTimeProbe& probe = Probe(kHost);
    const ProbeClock::WallTime startedWall = net_.WallNow();
    const auto startedAt = net_.Now();

    net_.Advance(3 * (10ms + kPause) + 2 * kTimeout);  // requests 4 and 5 lost
    EXPECT_FALSE(probe.Statistics().down);
    EXPECT_EQ(probe.History().ChangeCount(), 0u);
    net_.Advance(kTimeout);  // request 6 lost: the third in a row
    ProbeStatistics s = probe.Statistics();
    EXPECT_TRUE(s.down);
    EXPECT_EQ(s.outageCount, 1u);
    const auto sent = net_.Sent();
    ASSERT_EQ(probe.History().Changes().size(), 1u);
    const ProbeHistory::Change down = probe.History().Changes()[0];
    EXPECT_EQ(down.kind, ProbeHistory::Change::Kind::Down);
    EXPECT_EQ(down.at - startedWall, sent.at(3).at - startedAt) << "dated at request 4's send";

    net_.Advance(3 * kTimeout);  // 7 and 8 lost, 9 answered
    s = probe.Statistics();
    EXPECT_FALSE(s.down);
    EXPECT_EQ(s.outageCount, 1u);
    const auto changes = probe.History().Changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].kind, ProbeHistory::Change::Kind::Up);
    EXPECT_EQ(changes[1].lostRequests, 5u);
    EXPECT_EQ(changes[1].at - startedWall, net_.Sent().at(8).at + 10ms - startedAt);

    const auto exchanges = probe.History().Exchanges();
    ASSERT_GE(exchanges.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(exchanges[i].delayUs.has_value(), i < 3 || i == 8);
    }
}

TEST_P(Exchange, ANameThatDoesNotResolveIsDownAtOnceAndUpAtItsFirstReply) {
    net_.AddHost(kHost, test::AnswerAfter(1ms));
    net_.SetName("name.test", "", {}, EAI_NONAME);
    DelayTimeProbe& probe = Probe("name.test");
    net_.Advance(0ms);
    EXPECT_TRUE(probe.Statistics().down);
    net_.SetName("name.test", kHost);
    net_.Advance(DelayTimeProbe::kLookupRetry + 1ms);
    EXPECT_FALSE(probe.Statistics().down);
    const auto changes = probe.History().Changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].lostRequests, 1u);
}

// Every reply at microsecond precision beside the whole milliseconds: a host answering after
// 300 us, then 700 us, in turn.
TEST_P(Exchange, RecordsMicrosecondsBesideTheWholeMilliseconds) {
    net_.AddHost(kHost, [](const SeenRequest& request, std::size_t) {
        return std::vector<Answer>{Answer{.delay = request.sequenceNumber % 2 ? 300us : 700us}};
    });
    DelayTimeProbe& probe = Probe(kHost);
    net_.Advance(2100ms);  // requests 1 to 5 answered; 2 to 5 recorded
    const ProbeStatistics s = probe.Statistics();
    ASSERT_EQ(s.replyCount, 4u);
    EXPECT_EQ(s.totalDelayMs, 0u);
    EXPECT_EQ(s.maxDelayMs, 0u);
    EXPECT_EQ(s.totalDelayUs, 2000u);
    EXPECT_EQ(s.minDelayUs, 300u);
    EXPECT_EQ(s.maxDelayUs, 700u);
    EXPECT_EQ(s.lastDelayUs, 300u);
    EXPECT_DOUBLE_EQ(*s.MeanUs(), 500.0);
    EXPECT_DOUBLE_EQ(*s.StdDevUs(), 200.0);
    EXPECT_DOUBLE_EQ(*s.JitterUs(), 400.0);
    // 300 us in the 400 us bucket (50 us * 2^3), 700 us in the 800 us one.
    EXPECT_EQ(s.histogram[3], 2u);
    EXPECT_EQ(s.histogram[4], 2u);
    // The history has every exchange, the first one too.
    const auto exchanges = probe.History().Exchanges();
    ASSERT_EQ(exchanges.size(), 5u);
    EXPECT_EQ(exchanges[0].delayUs, std::optional<std::uint32_t>(300));
    EXPECT_EQ(exchanges[1].delayUs, std::optional<std::uint32_t>(700));
}

TEST(DelayBuckets, HoldTheDelaysUpToTheirBound) {
    const struct {
        std::uint32_t us;
        std::size_t bucket;
    } cases[] = {{0, 0},    {50, 0},     {51, 1},         {100, 1},        {300, 3},
                 {1000, 5}, {20'000, 9}, {5'000'000, 17}, {6'553'600, 17}, {9'000'000, 17}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(DelayBucketOf(c.us), c.bucket);
    }
}

// IPv6: the same exchange over ICMPv6 (types 128 and 129; datagrams of both kinds without an IP
// header), the same rules.
TEST_P(Exchange, Ipv6TargetsGetTheSameExchange) {
    const char* const host6 = "2001:db8::1";
    net_.AddHost(host6, [](const SeenRequest&, std::size_t index) {
        return index == 2 ? std::vector<Answer>{}
                          : std::vector<Answer>{Answer{.delay = 700us}, Answer{.delay = 50ms}};
    });
    DelayTimeProbe& probe = Probe("2001:DB8:0::1");
    net_.Advance(2 * (kPause + 50ms) + kTimeout + 100ms);
    const ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.Address(), boost::asio::ip::make_address(host6));
    EXPECT_EQ(s.sentCount, 4u);
    EXPECT_EQ(s.replyCount, 2u);  // requests 2 and 4; 3 was lost, the copies dropped
    EXPECT_EQ(s.lostCount, 1u);
    EXPECT_EQ(s.lastDelayUs, 700u);
    for (const auto& sent : net_.Sent()) EXPECT_EQ(sent.to, host6);
}

// An IPv4-mapped address is the IPv4 host it maps, probed over IPv4.
TEST_P(Exchange, AnIpv4MappedAddressIsProbedOverIpv4) {
    net_.AddHost(kHost, test::AnswerAfter(1ms));
    DelayTimeProbe& probe = Probe("::ffff:192.0.2.1");
    net_.Advance(kPause + 10ms);
    EXPECT_EQ(probe.Statistics().Address(), boost::asio::ip::make_address(kHost));
    ASSERT_FALSE(net_.Sent().empty());
    EXPECT_EQ(net_.Sent()[0].to, kHost);
    EXPECT_TRUE(probe.Statistics().answered);
}

struct Unusable {
    const char* name;
    const char* target;
    bool noIpv6;
    int problem;
    // In 20 s: a request and its timeout every 5 s, or an attempt every 5 s from the start.
    std::uint64_t lost;
};

void PrintTo(const Unusable& c, std::ostream* os) { *os << c.name; }

class UnusableTarget : public SimulatedProbe, public testing::WithParamInterface<Unusable> {};

// Targets requests cannot reach: each request (or each attempt) is lost, the target is down, and
// the statistics say why; nothing is sent, and the rhythm is kept.
TEST_P(UnusableTarget, IsLostWithTheReasonAndKeepsItsRhythm) {
    const Unusable& c = GetParam();
    net_.SetNoIpv6(c.noIpv6);
    DelayTimeProbe& probe = Probe(IcmpSocketKind::Datagram, c.target);
    net_.Advance(4 * kTimeout - 1ms);
    const ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.problem, c.problem);
    EXPECT_TRUE(s.down);
    EXPECT_EQ(s.lostCount, c.lost);
    EXPECT_EQ(s.LossPercent(), 100);
    EXPECT_TRUE(net_.Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableTarget,
    testing::Values(Unusable{"NoIpv6OnThisSystem", "2001:db8::1", true, EAFNOSUPPORT, 3},
                    Unusable{"ZoneThatNamesNoInterface", "fe80::1%no-such-if0", false, ENODEV, 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct FamilyCase {
    const char* name;
    std::vector<std::string> addresses;  // as the name server gives them
    const char* probed;
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class NameFamily : public SimulatedProbe, public testing::WithParamInterface<FamilyCase> {};

// A name with an IPv4 address is probed over IPv4, as ever; one with only IPv6 addresses over
// IPv6.
TEST_P(NameFamily, ProbesTheFirstIpv4AddressElseTheFirstIpv6One) {
    const FamilyCase& c = GetParam();
    net_.SetName("name.test", c.addresses);
    Probe(IcmpSocketKind::Datagram, "name.test");
    net_.Advance(1ms);
    ASSERT_EQ(net_.Sent().size(), 1u);
    EXPECT_EQ(net_.Sent()[0].to, c.probed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameFamily,
    testing::Values(FamilyCase{"OnlyIpv6", {"2001:db8::7", "2001:db8::8"}, "2001:db8::7"},
                    FamilyCase{"Ipv6FirstThenIpv4", {"2001:db8::7", "192.0.2.7"}, "192.0.2.7"},
                    FamilyCase{"OnlyIpv4", {"192.0.2.7", "192.0.2.8"}, "192.0.2.7"}),
    [](const auto& info) { return std::string(info.param.name); });

// A name whose address changes is looked up again every 5 minutes and followed from the next
// request: the move is kept with both addresses, the request in flight may still be answered
// from the old address, and the figures go on. A failed later lookup, or an answer that still
// holds the address in use among others, moves nothing.
TEST_P(Exchange, ANameThatMovesIsFollowedFromItsNextLookup) {
    const std::string moved = "2001:db8::9";
    net_.AddHost(kHost, test::AnswerAfter(10ms));
    net_.AddHost(moved, test::AnswerAfter(30ms));
    net_.SetName("moving.test", kHost);
    DelayTimeProbe& probe = Probe("moving.test");

    net_.Advance(DelayTimeProbe::kRelookupInterval - 1s);
    EXPECT_EQ(net_.LookupsOf("moving.test"), 1u);
    // The next lookup fails, the one after answers with the address in use among others.
    net_.SetName("moving.test", "", {}, EAI_AGAIN);
    net_.Advance(1s + 1ms);
    EXPECT_EQ(net_.LookupsOf("moving.test"), 2u);
    net_.SetName("moving.test", std::vector<std::string>{"192.0.2.77", kHost});
    net_.Advance(DelayTimeProbe::kRelookupInterval);
    EXPECT_EQ(net_.LookupsOf("moving.test"), 3u);
    EXPECT_TRUE(probe.History().Moves().empty());
    EXPECT_EQ(probe.Statistics().Address(), boost::asio::ip::make_address(kHost));

    // It moves.
    net_.SetName("moving.test", moved);
    const auto beforeMove = probe.Statistics();
    net_.Advance(DelayTimeProbe::kRelookupInterval);
    const auto moves = probe.History().Moves();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].from, boost::asio::ip::make_address(kHost));
    EXPECT_EQ(moves[0].to, boost::asio::ip::make_address(moved));
    EXPECT_EQ(probe.History().MoveCount(), 1u);
    net_.Advance(2s);
    const auto after = probe.Statistics();
    EXPECT_EQ(after.Address(), boost::asio::ip::make_address(moved));
    EXPECT_EQ(after.lostCount, 0u) << "the move cost a request";
    EXPECT_GT(after.replyCount, beforeMove.replyCount + 1);
    EXPECT_EQ(after.lastDelayMs, 30u);
    EXPECT_EQ(net_.Sent().back().to, moved);
}

TEST(ProbeDelay, IsWholeMillisecondsTruncatedAndNeverNegative) {
    using namespace std::chrono;
    const DelayTimeProbe::Clock::time_point sent{seconds(1000)};
    const struct {
        DelayTimeProbe::Clock::duration after;
        std::uint32_t delayMs;
    } cases[] = {
        {-microseconds(4000), 0},  // read 4 ms "before" the request: once 4 294 967 292 ms
        {nanoseconds(0), 0},        {microseconds(999), 0},
        {microseconds(1000), 1},    {microseconds(19999), 19},
        {milliseconds(4999), 4999}, {DelayTimeProbe::kReplyTimeout, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(duration_cast<microseconds>(c.after).count());
        EXPECT_EQ(DelayTimeProbe::DelayMsBetween(sent, sent + c.after), c.delayMs);
    }
}

TEST(ProbeLossPercent, TruncatesThePercentage) {
    struct Case {
        std::uint64_t lost, replies;
        int percent;
    };
    const Case cases[] = {
        {0, 0, 0},  {1, 0, 100},  {1, 2, 33},
        {2, 1, 66}, {29, 71, 28},  // 0.29 * 100 is just below 29 in double arithmetic
        {0, 5, 0},  {1, 999, 0},  {999, 1, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lost << " lost, " << c.replies << " replies");
        EXPECT_EQ(LossPercentOf(c.lost, c.replies), c.percent);
    }
}

}  // namespace
}  // namespace quorvex
