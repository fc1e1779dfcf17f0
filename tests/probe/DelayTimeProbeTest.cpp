// DelayTimeProbe on real sockets of both kinds: a client namespace whose ping_group_range lets
// it open ICMP datagram sockets, or keeps them closed so raw sockets are chosen, linked to a
// scripted test host. Every scenario runs on both kinds.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "probe/DelayTimeProbe.h"
#include "tests/support/ProbeTestPeer.h"
#include "tests/support/ProcessState.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::IoThread;
using test::Responder;
using test::Script;
using test::SeenRequest;
using test::WaitUntil;

constexpr IcmpSocketKind kDatagram = IcmpSocketKind::Datagram;
constexpr IcmpSocketKind kRaw = IcmpSocketKind::Raw;
const auto kBothKinds = testing::Values(kDatagram, kRaw);

std::string KindName(IcmpSocketKind kind) { return std::string(SocketKindName(kind)); }

// How far a delay may read from the scripted one. Later: the responder's thread, which a loaded
// machine (two cores, sanitizers, ctest -j) wakes late by a few ms. Shorter: the responder
// stamps a request when its thread wakes, after the request really arrived.
constexpr std::uint32_t kSchedulingSlackMs = 15;

std::int64_t Millis(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A probe in a client namespace that lets it open sockets of `kind`, and the test host.
class ProbeFixture {
protected:
    // Skips (fails under CI) when the namespaces cannot be made; see QV_OPEN.
    void Open(IcmpSocketKind kind) {
        kind_ = kind;
        QV_REQUIRE_NETWORK_PRIVILEGES();
        std::string why;
        host_ = test::TestHost::Create(
            &why, {.clientNamespace = true, .clientAllowsPingSockets = kind == kDatagram});
        if (!host_) QV_SKIP_OR_FAIL(why);
    }

    // Starts the responder; fails the test when it cannot run.
    Responder& Respond(Script script) {
        responder_ = std::make_unique<Responder>(*host_, std::move(script));
        EXPECT_EQ(responder_->Error(), "");
        return *responder_;
    }

    // A probe of `target` on a socket opened in the client namespace, of the kind the system
    // there lets this process open: it must be the one the test asked for.
    DelayTimeProbe& Probe(const std::string& target, std::uint16_t lastSequenceNumber = 0) {
        UniqueFd socket;
        IcmpSocketKind chosen = kind_;
        EXPECT_TRUE(host_->InClient([&] {
            chosen = ChooseIcmpSocketKind();
            socket = OpenIcmpSocket(chosen);
        }));
        EXPECT_EQ(chosen, kind_);
        probe_ = std::make_unique<DelayTimeProbe>(io_, target, chosen, std::move(socket), lookup_);
        DelayTimeProbeTestPeer::SetLastSequenceNumber(*probe_, lastSequenceNumber);
        probe_->Start();
        return *probe_;
    }

    // Runs the I/O context inside the client namespace, as the program's worker runs in its own.
    void RunProbe() { ioThread_ = std::make_unique<IoThread>(io_, host_->ClientName()); }

    IcmpSocketKind kind_ = kDatagram;
    // Declaration order makes teardown safe: the I/O thread ends first, then the probe, the
    // lookups and the I/O context, then the responder and the namespaces.
    std::unique_ptr<test::TestHost> host_;
    std::unique_ptr<Responder> responder_;
    boost::asio::io_context io_;
    HostLookup lookup_{io_};
    std::unique_ptr<DelayTimeProbe> probe_;
    std::unique_ptr<IoThread> ioThread_;
};

// Opens the fixture for `kind`, or ends the test where it skipped or failed.
#define QV_OPEN(kind)                                                               \
    do {                                                                            \
        Open(kind);                                                                 \
        if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return; \
    } while (0)

class ProbeDelay : public ProbeFixture,
                   public testing::TestWithParam<std::tuple<IcmpSocketKind, int>> {};

TEST_P(ProbeDelay, FirstReplyOnlyEndsTheWaitAndLaterRepliesRecordTheDelay) {
    const auto [kind, delayMs] = GetParam();
    QV_OPEN(kind);
    Responder& responder = Respond(test::AnswerAfter(std::chrono::milliseconds(delayMs)));
    DelayTimeProbe& probe = Probe(host_->Address());
    RunProbe();

    ASSERT_TRUE(responder.WaitForRequests(2, 3s));
    // Request 2 is out, its reply not yet back: request 1's reply recorded nothing.
    ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.replyCount, 0u);
    EXPECT_EQ(s.minDelayMs, ProbeStatistics::kNoDelayYet);
    EXPECT_EQ(s.sentCount, 2u);
    EXPECT_TRUE(s.answered);
    ASSERT_TRUE(WaitUntil([&] { return probe.Statistics().replyCount == 1; }, 3s));
    s = probe.Statistics();
    EXPECT_EQ(s.totalDelayMs, s.lastDelayMs);
    EXPECT_EQ(s.minDelayMs, s.lastDelayMs);
    EXPECT_EQ(s.maxDelayMs, s.lastDelayMs);
    EXPECT_EQ(s.lostCount, 0u);
    EXPECT_EQ(s.LossPercent(), 0);
    EXPECT_EQ(s.state, ProbeState::Probing);
    EXPECT_GE(s.lastDelayMs, static_cast<std::uint32_t>(delayMs) - kSchedulingSlackMs);
    EXPECT_LE(s.lastDelayMs, static_cast<std::uint32_t>(delayMs) + kSchedulingSlackMs);

    const auto requests = responder.Requests();
    EXPECT_EQ(requests[0].sequenceNumber, 1);
    EXPECT_EQ(requests[1].sequenceNumber, 2);
    // On a datagram socket the kernel writes the identifier: the socket's own, as the probe
    // reports it.
    EXPECT_EQ(requests[0].identifier, probe.Identifier());
    EXPECT_EQ(requests[1].identifier, probe.Identifier());
    EXPECT_EQ(requests[0].from, host_->LocalAddress());
    // The next request leaves 500 ms after the reply.
    const auto gap = Millis(requests[1].at - requests[0].at) - delayMs;
    EXPECT_GE(gap, Millis(DelayTimeProbe::kPauseAfterReply));
    EXPECT_LT(gap, Millis(DelayTimeProbe::kPauseAfterReply) + 100);
}

INSTANTIATE_TEST_SUITE_P(AnswerAfterMs, ProbeDelay,
                         testing::Combine(kBothKinds, testing::Values(20, 150)),
                         [](const auto& info) {
                             return KindName(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

class ProbeKind : public ProbeFixture, public testing::TestWithParam<IcmpSocketKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, ProbeKind, kBothKinds,
                         [](const auto& info) { return KindName(info.param); });

TEST_P(ProbeKind, ReplyTimeoutCountsALossAndSendsAtOnce) {
    QV_OPEN(GetParam());
    Responder& responder = Respond([](const SeenRequest&, std::size_t index) {
        Answer later;
        later.delay = 200ms;
        return index == 0 ? std::vector<Answer>{} : std::vector<Answer>{later};
    });
    DelayTimeProbe& probe = Probe(host_->Address());
    RunProbe();

    ASSERT_TRUE(responder.WaitForRequests(2, 7s));
    const auto requests = responder.Requests();
    const auto gap = Millis(requests[1].at - requests[0].at);
    // The responder stamps a request when its thread wakes; on a loaded machine the first stamp
    // can come a few milliseconds late and make the gap read short.
    EXPECT_GE(gap, Millis(DelayTimeProbe::kReplyTimeout) - 10);
    EXPECT_LT(gap, Millis(DelayTimeProbe::kReplyTimeout) + 100);
    EXPECT_EQ(requests[1].sequenceNumber, 2);
    EXPECT_EQ(probe.Statistics().lostCount, 1u);
    EXPECT_EQ(probe.LossPercent(), 100);
    ASSERT_TRUE(WaitUntil([&] { return probe.Statistics().replyCount == 1; }, 2s));
    EXPECT_EQ(probe.LossPercent(), 50);
}

// Every request is answered twice: at 20 ms and again at 220 ms, inside the pause. The copy is no
// reply of its own: it is not recorded and does not end the pause early.
TEST_P(ProbeKind, CopiesOfAReplyAreNotCountedAndDoNotCutThePause) {
    QV_OPEN(GetParam());
    Responder& responder = Respond([](const SeenRequest&, std::size_t) {
        Answer first, copy;
        first.delay = 20ms;
        copy.delay = 220ms;
        return std::vector<Answer>{first, copy};
    });
    DelayTimeProbe& probe = Probe(host_->Address());
    RunProbe();

    ASSERT_TRUE(responder.WaitForRequests(4, 4s));
    std::this_thread::sleep_for(100ms);  // request 4's reply is in, its copy not yet
    const auto requests = responder.Requests();
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_GE(Millis(requests[i].at - requests[i - 1].at),
                  20 + Millis(DelayTimeProbe::kPauseAfterReply) - 5)
            << "request " << i + 1 << " came early";
    const ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.replyCount, 3u);  // requests 2, 3 and 4
    EXPECT_LE(s.maxDelayMs, 20u + kSchedulingSlackMs);
    EXPECT_EQ(s.lostCount, 0u);
}

TEST_P(ProbeKind, SequenceNumberWrapsAndRepliesToZeroAndOneRecordNothing) {
    QV_OPEN(GetParam());
    Responder& responder = Respond(test::AnswerAfter(0ms));
    DelayTimeProbe& probe = Probe(host_->Address(), 65533);
    RunProbe();

    ASSERT_TRUE(responder.WaitForRequests(5, 5s));
    std::vector<std::uint16_t> sequence;
    for (const auto& r : responder.Requests()) sequence.push_back(r.sequenceNumber);
    EXPECT_EQ(sequence, (std::vector<std::uint16_t>{65534, 65535, 0, 1, 2}));
    // 65534 and 65535 were recorded; 0 and 1 were not; 2 is on its way.
    ASSERT_TRUE(WaitUntil([&] { return probe.Statistics().replyCount == 3; }, 2s));
    EXPECT_EQ(probe.Statistics().lostCount, 0u);
}

// The worker is busy for 150 ms while a reply comes in: the kernel's arrival stamp, not the
// moment the worker gets to it, ends the delay.
TEST_P(ProbeKind, AReplyWaitingForABusyWorkerIsNotMeasuredLate) {
    QV_OPEN(GetParam());
    Responder& responder = Respond(test::AnswerAfter(20ms));
    DelayTimeProbe& probe = Probe(host_->Address());
    RunProbe();

    ASSERT_TRUE(responder.WaitForRequests(2, 3s));
    boost::asio::post(io_, [] { std::this_thread::sleep_for(150ms); });
    ASSERT_TRUE(WaitUntil([&] { return probe.Statistics().replyCount == 1; }, 3s));
    EXPECT_LE(probe.Statistics().lastDelayMs, 20u + kSchedulingSlackMs);
}

// A name that cannot be looked up (the client namespace reaches no name server) is shown as
// lost, with the reason, and looked up again every 5 s; it sends nothing meanwhile.
TEST_P(ProbeKind, UnresolvableNameCountsALossPerFailedLookupAndIsRetried) {
    QV_OPEN(GetParam());
    DelayTimeProbe& probe = Probe("no-such-host.invalid");
    RunProbe();

    ASSERT_TRUE(WaitUntil([&] { return probe.Statistics().lostCount == 1; }, 3s));
    ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.state, ProbeState::LookupFailed);
    EXPECT_NE(s.lookupError, 0);
    EXPECT_EQ(s.LossPercent(), 100);
    EXPECT_EQ(s.sentCount, 0u);
    EXPECT_FALSE(s.answered);
    EXPECT_EQ(s.minDelayMs, ProbeStatistics::kNoDelayYet);
    EXPECT_EQ(probe.hostText, "no-such-host.invalid");
    // The second attempt comes 5 s after the first failed, not before.
    std::this_thread::sleep_for(DelayTimeProbe::kLookupRetry - 500ms);
    EXPECT_EQ(probe.Statistics().lostCount, 1u);
    ASSERT_TRUE(WaitUntil([&] { return probe.Statistics().lostCount == 2; }, 3s));
    EXPECT_EQ(probe.Statistics().sentCount, 0u);
}

// Request 2 first gets `odd` at once, then the true reply 100 ms later; later requests get no
// answer. A dropped `odd` leaves one delay of about 100 ms; an accepted one ends the request at
// about 0 ms, and the true reply, now a copy, is dropped.
struct OddReplyCase {
    const char* name;
    Answer odd;
    bool acceptedOnRaw, acceptedOnDatagram;
};

void PrintTo(const OddReplyCase& c, std::ostream* os) { *os << c.name; }

class OddReply : public ProbeFixture,
                 public testing::TestWithParam<std::tuple<OddReplyCase, IcmpSocketKind>> {};

TEST_P(OddReply, IsDroppedOrAcceptedByTheMatchingRules) {
    const auto& [c, kind] = GetParam();
    QV_OPEN(kind);
    const bool accepted = kind == kRaw ? c.acceptedOnRaw : c.acceptedOnDatagram;
    Responder& responder = Respond([&](const SeenRequest&, std::size_t index) {
        if (index == 0) return std::vector<Answer>{Answer{}};
        if (index > 1) return std::vector<Answer>{};
        Answer late;
        late.delay = 100ms;
        return std::vector<Answer>{c.odd, late};
    });
    DelayTimeProbe& probe = Probe(host_->Address());
    RunProbe();

    ASSERT_TRUE(responder.WaitForRequests(3, 3s));
    std::this_thread::sleep_for(50ms);  // nothing more is due
    const ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.replyCount, 1u);
    EXPECT_EQ(s.lostCount, 0u);
    if (accepted) {
        EXPECT_LE(s.lastDelayMs, kSchedulingSlackMs);
    } else {
        EXPECT_GE(s.lastDelayMs, 100u - kSchedulingSlackMs);
        EXPECT_LE(s.lastDelayMs, 100u + kSchedulingSlackMs);
    }
}

Answer Odd(std::uint8_t type, std::uint8_t code = 0) {
    Answer a;
    a.type = type;
    a.code = code;
    return a;
}

Answer With(void (*change)(Answer&)) {
    Answer a;
    change(a);
    return a;
}

const OddReplyCase kOddReplies[] = {
    {"from_another_address", With([](Answer& a) { a.fromSecondAddress = true; }), false, false},
    {"echo_request", Odd(8), false, false},
    {"time_exceeded", Odd(11), false, false},
    // A connected socket also learns of this error as a pending socket error; receiving must go
    // on after it.
    {"port_unreachable", Odd(3, 3), false, false},
    {"protocol_unreachable", Odd(3, 2), false, false},
    {"previous_sequence", With([](Answer& a) { a.sequenceNumber = 1; }), false, false},
    {"next_sequence", With([](Answer& a) { a.sequenceNumber = 3; }), false, false},
    {"other_identifier", With([](Answer& a) { a.otherIdentifier = true; }), false, false},
    {"nonzero_code", Odd(0, 7), true, true},
    // The checksum is not the probe's to check; the kernel checks it before a datagram socket
    // sees the reply, and hands a raw socket everything.
    {"wrong_checksum", With([](Answer& a) { a.wrongChecksum = true; }), true, false},
    // Longer than the receive area: cut by the kernel, matched by its headers.
    {"long_reply", With([](Answer& a) { a.extraBytes = 1400; }), true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, OddReply,
                         testing::Combine(testing::ValuesIn(kOddReplies), kBothKinds),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    KindName(std::get<1>(info.param));
                         });

// Which kind a process gets, by the system's ping_group_range and its own CAP_NET_RAW, decided
// on a thread of its own (capabilities and namespaces are per thread).
struct ChoiceCase {
    const char* name;
    bool pingSocketsAllowed, holdsNetRaw;
    std::optional<IcmpSocketKind> kind;  // none: NoIcmpSocket
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class SocketChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(SocketChoice, PrefersDatagramSocketsAndFallsBackToRaw) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    const ChoiceCase& c = GetParam();
    std::string why;
    const auto host = test::TestHost::Create(
        &why, {.clientNamespace = true, .clientAllowsPingSockets = c.pingSocketsAllowed});
    if (!host) QV_SKIP_OR_FAIL(why);
    std::optional<IcmpSocketKind> kind;
    boost::system::error_code datagramError, rawError;
    bool dropped = true;
    ASSERT_TRUE(host->InClient([&] {
        if (!c.holdsNetRaw) dropped = test::DropNetRaw();
        try {
            kind = ChooseIcmpSocketKind();
        } catch (const NoIcmpSocket& none) {
            datagramError = none.datagramError;
            rawError = none.rawError;
        }
    }));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(kind, c.kind);
    if (!c.kind) {
        // ping_group_range refuses with EACCES, a missing capability with EPERM.
        EXPECT_EQ(datagramError.value(), EACCES);
        EXPECT_EQ(rawError.value(), EPERM);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketChoice,
    testing::Values(ChoiceCase{"ping_allowed_and_capable", true, true, kDatagram},
                    ChoiceCase{"ping_allowed_without_capability", true, false, kDatagram},
                    ChoiceCase{"ping_closed_and_capable", false, true, kRaw},
                    ChoiceCase{"ping_closed_without_capability", false, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeSockets, AreClosedOnExec) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    const UniqueFd socket = OpenIcmpSocket(kRaw);
    EXPECT_NE(::fcntl(socket.get(), F_GETFD) & FD_CLOEXEC, 0);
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
