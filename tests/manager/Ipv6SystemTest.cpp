// IPv6 on real sockets of both kinds, through the manager as the program runs it: a namespace
// test host's IPv6 address and a name with only an AAAA record, with a scripted delay, a drop and
// a duplicate; `::1` on the client's own loopback; a name whose record changes while it runs,
// followed; and clients without IPv6 or without a route to the host, where the row shows its loss
// and why while the other rows keep their rhythm. The rules behind each are tested on the
// simulated network; these show the kernel agrees.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "i18n/ProbeStatus.h"
#include "manager/DelayTimeMgr.h"
#include "manager/ProbeEvents.h"
#include "tests/support/MgrTestPeer.h"
#include "tests/support/NameServer.h"
#include "tests/support/PrivateResolver.h"
#include "tests/support/ProbeTestPeer.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::SeenRequest;
using test::WaitUntil;

constexpr IcmpSocketKind kDatagram = IcmpSocketKind::Datagram;
constexpr IcmpSocketKind kRaw = IcmpSocketKind::Raw;
const auto kBothKinds = testing::Values(kDatagram, kRaw);

// The name the test name server knows, with only an AAAA record.
const std::string kName = "v6only.test";

// A client namespace linked to a test host, a name server for kName, the host's responder and a
// manager probing `lines` from the client, as the program does.
class Ipv6Run {
public:
    // Skips (fails under CI) when the namespaces cannot be made; see QV_START.
    void Start(IcmpSocketKind kind, test::TestHost::Options options,
               const std::function<std::vector<std::string>(const test::TestHost&)>& lines,
               test::Script script) {
        QV_REQUIRE_NETWORK_PRIVILEGES();
        QV_REQUIRE_PRIVATE_RESOLVER();
        options.clientNamespace = true;
        options.clientAllowsPingSockets = kind == kDatagram;
        std::string why;
        host_ = test::TestHost::Create(&why, options);
        if (!host_) QV_SKIP_OR_FAIL(why);
        ASSERT_TRUE(host_->InClient([&] {
            names_ = std::make_unique<test::NameServer>(
                *host_, std::map<std::string, test::NameScript>{
                            {kName, test::AnswerAddress(host_->Address6())}});
        }));
        ASSERT_EQ(names_->Error(), "");
        ASSERT_TRUE(test::PointResolverAt(names_->Address()));
        responder_ = std::make_unique<test::Responder>(*host_, std::move(script));
        ASSERT_EQ(responder_->Error(), "");
        std::string list;
        for (const auto& line : lines(*host_)) list += line + "\n";
        dir_.Write("config.ini", list);
        ASSERT_TRUE(host_->InClient([&] {
            manager_ = std::make_unique<DelayTimeMgr>(dir_ / "config.ini");
            manager_->Start();
        }));
        ASSERT_EQ(manager_->SocketKind(), kind);
    }

    DelayTimeProbe& Probe(std::size_t row) { return *manager_->probes.at(row); }

    // The requests of `probe` that the host saw, in arrival order.
    std::vector<SeenRequest> RequestsOf(const DelayTimeProbe& probe) const {
        std::vector<SeenRequest> own;
        for (const SeenRequest& request : responder_->Requests())
            if (request.identifier == probe.Identifier()) own.push_back(request);
        return own;
    }

    // Declaration order: the manager stops first, then the responder, the name server and the
    // namespaces go.
    std::unique_ptr<test::TestHost> host_;
    std::unique_ptr<test::NameServer> names_;
    std::unique_ptr<test::Responder> responder_;
    test::TempDir dir_;
    std::unique_ptr<DelayTimeMgr> manager_;
};

#define QV_START(...)                                                               \
    do {                                                                            \
        run_.Start(__VA_ARGS__);                                                    \
        if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return; \
    } while (0)

std::string KindName(IcmpSocketKind kind) { return std::string(SocketKindName(kind)); }

// Where a row's requests go.
struct TargetCase {
    const char* name;
    std::string (*line)(const test::TestHost& host);
    std::string (*address)(const test::TestHost& host);  // where its requests go
    bool scripted;  // the test host's responder answers (else the client's own kernel)
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

const TargetCase kTargets[] = {
    {"literal", [](const test::TestHost& h) { return h.Address6(); },
     [](const test::TestHost& h) { return h.Address6(); }, true},
    {"aaaa_only_name", [](const test::TestHost&) { return kName; },
     [](const test::TestHost& h) { return h.Address6(); }, true},
    {"loopback", [](const test::TestHost&) { return std::string("::1"); },
     [](const test::TestHost&) { return std::string("::1"); }, false},
};

class Ipv6Target : public testing::TestWithParam<std::tuple<TargetCase, IcmpSocketKind>> {
protected:
    Ipv6Run run_;
};

// The host drops request 2 and answers request 3 twice (the copy a second after the request,
// after the next request's reply); the others after 20 ms. The row counts the drop once, each
// answered request once, and never the copy's delay. `::1` is answered by the client's kernel at
// once, and loses nothing. The bounds leave room for a loaded machine: these tests run beside
// others.
TEST_P(Ipv6Target, GivesTheFiguresOfWhatHappenedToItsRequests) {
    const auto& [target, kind] = GetParam();
    QV_START(
        kind, {}, [&](const test::TestHost& h) { return std::vector{target.line(h)}; },
        [](const SeenRequest& request, std::size_t) {
            if (request.sequenceNumber == 2) return std::vector<Answer>{};
            std::vector<Answer> answers = {Answer{.delay = 20ms}};
            if (request.sequenceNumber == 3) answers.push_back(Answer{.delay = 1000ms});
            return answers;
        });
    DelayTimeProbe& probe = run_.Probe(0);
    const std::uint64_t lost = target.scripted ? 1 : 0;
    // Past request 2's 5 s, and three replies recorded (request 1's never is).
    ASSERT_TRUE(WaitUntil(
        [&] {
            const ProbeStatistics s = probe.Statistics();
            return s.lostCount == lost && s.replyCount >= 3;
        },
        15s))
        << probe.Statistics().lostCount << " lost, " << probe.Statistics().replyCount << " replies";
    run_.manager_->Stop();

    const ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.Address()->to_string(), target.address(*run_.host_));
    EXPECT_EQ(s.problem, 0);
    EXPECT_EQ(s.lostCount, lost);
    EXPECT_EQ(ProbeStatusText(s).toStdString(), "");
    if (!target.scripted) {
        EXPECT_LT(s.maxDelayMs, 500u);
        return;
    }
    const auto requests = run_.RequestsOf(probe);
    EXPECT_EQ(s.sentCount, requests.size()) << "the host saw each request once";
    for (const auto& request : requests) EXPECT_EQ(request.family, AF_INET6);
    // Requests 1 and 2 record nothing; of the others the last may still be on its way.
    EXPECT_LE(s.replyCount, requests.size() - 2);
    EXPECT_GE(s.replyCount + 3, requests.size());
    EXPECT_GE(s.minDelayUs, 20'000u);
    // The copy would read 1000 ms.
    EXPECT_LT(s.maxDelayMs, 500u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Ipv6Target,
                         testing::Combine(testing::ValuesIn(kTargets), kBothKinds),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    KindName(std::get<1>(info.param));
                         });

// A client that cannot reach the host's IPv6 address: the row reads loss and says why, and the
// IPv4 row beside it keeps its rhythm (a request 500 ms after each reply, none missed).
struct NoPathCase {
    const char* name;
    test::TestHost::Options options;
    std::string (*line)(const test::TestHost& host);
    int problem;              // the errno the row reports
    const char* problemText;  // the row's status, as the tooltip and the terminal view show it
};

void PrintTo(const NoPathCase& c, std::ostream* os) { *os << c.name; }

const NoPathCase kNoPaths[] = {
    {"no_route",
     {.ipv6OnLink = false},
     [](const test::TestHost& h) { return h.Address6(); },
     ENETUNREACH,
     "no IPv6 route to the address"},
    // net.ipv6.conf.all.disable_ipv6 leaves the sockets, but no address to send from.
    {"ipv6_switched_off",
     {.clientDisablesIpv6 = true},
     [](const test::TestHost& h) { return h.Address6(); },
     EADDRNOTAVAIL,
     "IPv6 is switched off on this system"},
    {"loopback_with_ipv6_switched_off",
     {.clientDisablesIpv6 = true},
     [](const test::TestHost&) { return std::string("::1"); },
     EADDRNOTAVAIL,
     "IPv6 is switched off on this system"},
};

class Ipv6NoPath : public testing::TestWithParam<std::tuple<NoPathCase, IcmpSocketKind>> {
protected:
    Ipv6Run run_;
};

TEST_P(Ipv6NoPath, TheRowShowsLossAndWhyAndTheOthersKeepTheirRhythm) {
    const auto& [c, kind] = GetParam();
    QV_START(
        kind, c.options,
        [&](const test::TestHost& h) {
            return std::vector{c.line(h), h.Address()};
        },
        test::AnswerAfter(20ms));
    DelayTimeProbe& lost = run_.Probe(0);
    DelayTimeProbe& beside = run_.Probe(1);
    ASSERT_TRUE(WaitUntil([&] { return lost.Statistics().lostCount >= 1; }, 10s));
    ASSERT_TRUE(WaitUntil([&] { return beside.Statistics().replyCount >= 6; }, 10s));
    run_.manager_->Stop();

    const ProbeStatistics s = lost.Statistics();
    EXPECT_EQ(s.problem, c.problem) << std::strerror(s.problem);
    EXPECT_EQ(ProbeStatusText(s).toStdString(), c.problemText);
    EXPECT_EQ(s.replyCount, 0u);
    EXPECT_EQ(s.LossPercent(), 100);
    EXPECT_EQ(DescribeProblem(s), c.problemText) << "the events file's reason";

    const ProbeStatistics b = beside.Statistics();
    EXPECT_EQ(b.lostCount, 0u);
    EXPECT_EQ(b.problem, 0);
    const auto requests = run_.RequestsOf(beside);
    ASSERT_GE(requests.size(), 6u);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].at -
                                                                               requests[i - 1].at);
        EXPECT_GE(gap, 520ms) << "request " << i;
        EXPECT_LT(gap, 2 * 520ms) << "request " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Ipv6NoPath,
                         testing::Combine(testing::ValuesIn(kNoPaths), kBothKinds),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    KindName(std::get<1>(info.param));
                         });

class Ipv6Move : public testing::TestWithParam<IcmpSocketKind> {
protected:
    Ipv6Run run_;
};

// The name's AAAA record changes to the host's second address; the next lookup follows it: the
// move is in the history, the events and the row's note, requests go to the new address, and the
// figures go on without a loss.
TEST_P(Ipv6Move, ANameWhoseRecordChangesIsFollowed) {
    QV_START(
        GetParam(), {}, [](const test::TestHost&) { return std::vector{kName}; },
        test::AnswerAfter(20ms));
    DelayTimeProbe& probe = run_.Probe(0);
    const std::string before = run_.host_->Address6(), after = run_.host_->SecondAddress6();
    ASSERT_TRUE(WaitUntil([&] { return probe.Statistics().replyCount >= 2; }, 10s));
    ProbeEventFollower events(*run_.manager_);

    run_.names_->SetScript(kName, test::AnswerAddress(after));
    boost::asio::post(DelayTimeMgrTestPeer::IoService(*run_.manager_),
                      [&] { DelayTimeProbeTestPeer::LookUpAgain(probe); });
    ASSERT_TRUE(WaitUntil([&] { return probe.History().MoveCount() == 1; }, 10s));
    const std::uint64_t repliesAtMove = probe.Statistics().replyCount;
    ASSERT_TRUE(WaitUntil([&] { return probe.Statistics().replyCount >= repliesAtMove + 3; }, 10s));
    run_.manager_->Stop();

    const ProbeStatistics s = probe.Statistics();
    EXPECT_EQ(s.Address()->to_string(), after);
    EXPECT_EQ(s.lostCount, 0u);
    const auto moves = probe.History().Moves();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].from.to_string(), before);
    EXPECT_EQ(moves[0].to.to_string(), after);
    // A connected socket takes replies from its target only: those recorded since came from the
    // new address.
    const auto noted = ProbeNoteLines(s, probe.History());
    ASSERT_EQ(noted.size(), 1);
    EXPECT_TRUE(noted[0].endsWith(QString::fromStdString(": " + before + " -> " + after)))
        << noted[0].toStdString();
    const auto polled = events.Poll();
    ASSERT_EQ(polled.size(), 1u);
    EXPECT_EQ(EventLine(polled[0]).substr(EventLine(polled[0]).find(" moved ")),
              " moved " + kName + ": " + before + " -> " + after);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Ipv6Move, kBothKinds,
                         [](const auto& info) { return KindName(info.param); });

}  // namespace
}  // namespace quorvex
