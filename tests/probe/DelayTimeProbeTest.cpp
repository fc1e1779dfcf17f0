// DelayTimeProbe on real sockets of both kinds, for what only the kernel shows: the delay of a
// real exchange, the kernel's arrival stamps, what the kernel itself filters or reports on each
// kind, and which kind a process gets. A client namespace whose ping_group_range lets it open
// ICMP datagram sockets, or keeps them closed so raw sockets are chosen, is linked to a scripted
// test host. The rules of the exchange are tested on a simulated network (EchoExchangeTest.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>

#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "manager/ProbeRow.h"
#include "probe/DelayTimeProbe.h"
#include "probe/HostLookup.h"
#include "probe/IcmpTransport.h"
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

// How much later than scripted a delay or a pause may read: the responder's and the probe's
// threads, which a loaded machine (two cores, sanitizers, a parallel build beside the tests) may
// wake late by tens of milliseconds. The probe's rules themselves are checked exactly on the
// simulated network.
constexpr std::uint32_t kSchedulingSlackMs = 150;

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
    DelayTimeProbe& Probe(const std::string& target) {
        UniqueFd socket;
        IcmpSocketKind chosen = kind_;
        EXPECT_TRUE(host_->InClient([&] {
            chosen = ChooseIcmpSocketKind();
            socket = OpenIcmpSocket(chosen);
        }));
        EXPECT_EQ(chosen, kind_);
        probe_ = std::make_unique<DelayTimeProbe>(
            target, std::make_unique<IcmpTransport>(io_, chosen, std::move(socket)), clock_,
            lookup_);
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
    AsioProbeClock clock_{io_};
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

    // Request 1's reply records nothing (the simulated tier checks that rule); request 2's is
    // the delay measured.
    ASSERT_TRUE(WaitUntil([&] { return probe.Statistics().replyCount >= 1; }, 10s));
    const ProbeStatistics s = probe.Statistics();
    EXPECT_TRUE(s.answered);
    EXPECT_EQ(s.lostCount, 0u);
    EXPECT_EQ(s.state, ProbeState::Probing);
    // Never below the scripted delay; above it by the responder's and the probe's wake-ups on a
    // loaded machine at most.
    EXPECT_GE(s.totalDelayUs, static_cast<std::uint64_t>(delayMs) * 1000 * s.replyCount);
    EXPECT_LE(s.lastDelayMs, static_cast<std::uint32_t>(delayMs) + kSchedulingSlackMs);

    const auto requests = responder.Requests();
    EXPECT_EQ(requests[0].sequenceNumber, 1);
    EXPECT_EQ(requests[1].sequenceNumber, 2);
    // On a datagram socket the kernel writes the identifier: the socket's own, as the probe
    // reports it.
    EXPECT_EQ(requests[0].identifier, probe.Identifier());
    EXPECT_EQ(requests[1].identifier, probe.Identifier());
    EXPECT_EQ(requests[0].from, host_->LocalAddress());
    // The next request leaves 500 ms after the reply (and a late answer moves it later).
    const auto gap = Millis(requests[1].at - requests[0].at) - delayMs;
    EXPECT_GE(gap, Millis(DelayTimeProbe::kPauseAfterReply));
    EXPECT_LT(gap, Millis(DelayTimeProbe::kPauseAfterReply) + kSchedulingSlackMs);
}

INSTANTIATE_TEST_SUITE_P(AnswerAfterMs, ProbeDelay,
                         testing::Combine(kBothKinds, testing::Values(20)), [](const auto& info) {
                             return KindName(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

class ProbeKind : public ProbeFixture, public testing::TestWithParam<IcmpSocketKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, ProbeKind, kBothKinds,
                         [](const auto& info) { return KindName(info.param); });

// The worker is busy for a second while a reply comes in: the kernel's arrival stamp, not the
// moment the worker gets to it, ends the delay (which would otherwise read a second or more).
TEST_P(ProbeKind, AReplyWaitingForABusyWorkerIsNotMeasuredLate) {
    QV_OPEN(GetParam());
    Responder& responder = Respond(test::AnswerAfter(20ms));
    DelayTimeProbe& probe = Probe(host_->Address());
    RunProbe();

    ASSERT_TRUE(responder.WaitForRequests(2, test::kPatience));
    boost::asio::post(io_, [] { std::this_thread::sleep_for(1s); });
    ASSERT_TRUE(WaitUntil([&] { return probe.Statistics().replyCount == 1; }, 10s));
    EXPECT_LE(probe.Statistics().lastDelayMs, 20u + kSchedulingSlackMs);
}

// A host on the LAN answers in a fraction of a millisecond: the probe's precise mean is that
// delay within 0.1 ms (here: what the test host really took, its scripted 300 us and its own
// wake-up, with the link's crossing on top), while the window's average and smallest delay, in
// whole milliseconds truncated, read 0 ms.
TEST_P(ProbeKind, ASubMillisecondHostReadsToTheMicrosecondAndItsCellsZero) {
    QV_OPEN(GetParam());
    Responder& responder = Respond(test::AnswerAfter(300us));
    DelayTimeProbe& probe = Probe(host_->Address());
    RunProbe();

    ASSERT_TRUE(WaitUntil([&] { return probe.Statistics().replyCount >= 10; }, 20s));
    const ProbeStatistics s = probe.Statistics();
    // The requests whose delays were recorded: 2 to replyCount + 1 (the first reply only ends
    // the first wait).
    const std::vector<SeenRequest> requests = responder.Requests();
    ASSERT_GT(requests.size(), s.replyCount);
    double hostUs = 0;
    for (std::size_t i = 1; i <= s.replyCount; ++i) {
        ASSERT_TRUE(requests[i].answeredAfter) << "request " << requests[i].sequenceNumber;
        hostUs += std::chrono::duration<double, std::micro>(*requests[i].answeredAfter).count();
    }
    hostUs /= static_cast<double>(s.replyCount);
    ASSERT_TRUE(s.MeanUs());
    EXPECT_GE(hostUs, 300.0);
    EXPECT_GE(*s.MeanUs(), hostUs);
    EXPECT_LE(*s.MeanUs(), hostUs + 100.0) << "the host took " << hostUs << " us on average";
    EXPECT_GE(s.minDelayUs, 300u);
    // The cells truncate to whole milliseconds: an average and a smallest delay under one read
    // 0 ms, whatever a late wake-up added to a single delay. (A machine loaded by more than the
    // tests can wake the test host itself late often enough to bring its average over a
    // millisecond; the figures above, measured against what the host took, still hold then.)
    const std::array<std::string, 5> cells = FormatStatistics(s);
    if (*s.MeanUs() < 1000.0) {
        EXPECT_EQ(cells[0], "0 ms") << *s.MeanUs() << " us";
    }
    if (s.minDelayUs < 1000u) {
        EXPECT_EQ(cells[3], "0 ms") << s.minDelayUs << " us";
    }
}

// What the kernel itself does with odd answers on each kind. Request 2 first gets `odd` at once,
// then the true reply 100 ms later; later requests get no answer. A dropped `odd` (by the kernel
// or the probe) leaves one delay of about 100 ms; an accepted one ends the request at about 0 ms,
// and the true reply, now a copy, is dropped. The probe's own rules for every odd answer are
// tested on the simulated network.
struct OddReplyCase {
    const char* name;
    Answer odd;
    bool acceptedOnRaw, acceptedOnDatagram;
};

void PrintTo(const OddReplyCase& c, std::ostream* os) { *os << c.name; }

class OddReply : public ProbeFixture,
                 public testing::TestWithParam<std::tuple<OddReplyCase, IcmpSocketKind>> {};

TEST_P(OddReply, IsDroppedOrAcceptedAsTheKernelAndTheProbeDecide) {
    const auto& [c, kind] = GetParam();
    QV_OPEN(kind);
    const bool accepted = kind == kRaw ? c.acceptedOnRaw : c.acceptedOnDatagram;
    Responder& responder = Respond([&](const SeenRequest&, std::size_t index) {
        if (index == 0) return std::vector<Answer>{Answer{}};
        if (index > 1) return std::vector<Answer>{};
        return std::vector<Answer>{c.odd, Answer{.delay = 100ms}};
    });
    DelayTimeProbe& probe = Probe(host_->Address());
    RunProbe();

    // Request 3 leaves 500 ms after request 2's reply, which the probe recorded before it.
    ASSERT_TRUE(responder.WaitForRequests(3, test::kPatience));
    const ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.replyCount, 1u);
    EXPECT_EQ(s.lostCount, 0u);
    // 0 ms against 100 ms: far apart, whatever the load of the machine.
    if (accepted) {
        EXPECT_LT(s.lastDelayMs, 50u);
    } else {
        EXPECT_GE(s.lastDelayMs, 99u);
    }
}

const OddReplyCase kOddReplies[] = {
    // A connected socket is given datagrams from its target only.
    {"from_another_address", {.fromSecondAddress = true}, false, false},
    // A connected socket also learns of these errors as a pending socket error; receiving must
    // go on after it.
    {"port_unreachable", {.type = 3, .code = 3}, false, false},
    {"protocol_unreachable", {.type = 3, .code = 2}, false, false},
    // A datagram socket is given the replies that carry its own identifier only.
    {"other_identifier", {.otherIdentifier = true}, false, false},
    // The kernel checks the checksum before a datagram socket sees a reply, and hands a raw
    // socket everything.
    {"wrong_checksum", {.wrongChecksum = true}, true, false},
    // Longer than the receive area: cut by the kernel, matched by its headers.
    {"long_reply", {.extraBytes = 1400}, true, true},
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

}  // namespace
}  // namespace quorvex
