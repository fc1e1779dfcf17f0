// Honest figures in the situations users meet: duplicated replies, one host listed several
// times, a host listed by name and by address. A scripted test host drops the second request of
// every probe and answers the others, twice where the row says so; every row's figures are then
// checked against what that host saw of the row's own requests. Both socket kinds.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "manager/DelayTimeMgr.h"
#include "tests/support/NameServer.h"
#include "tests/support/PrivateResolver.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::SeenRequest;

// Every probe's request 2 is dropped; it counts as lost 5 s later.
bool Dropped(const SeenRequest& request) { return request.sequenceNumber == 2; }

struct Scenario {
    const char* name;
    // The target list, given the test host's address and a name that resolves to it.
    std::vector<std::string> (*targets)(const std::string& address, const std::string& name);
    int copies;  // answers per request that is not dropped: after 20 ms, then 100 ms apart
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const Scenario kScenarios[] = {
    {"duplicated_replies",
     [](const std::string& address, const std::string&) {
         return std::vector<std::string>{address};
     },
     2},
    {"one_address_five_times",
     [](const std::string& address, const std::string&) {
         return std::vector<std::string>(5, address);
     },
     1},
    {"a_name_and_its_address",
     [](const std::string& address, const std::string& name) {
         return std::vector<std::string>{name, address};
     },
     1},
};

class HonestFigures : public testing::TestWithParam<std::tuple<Scenario, IcmpSocketKind>> {};

TEST_P(HonestFigures, EveryRowShowsWhatHappenedToItsOwnRequests) {
    const auto& [scenario, kind] = GetParam();
    QV_REQUIRE_NETWORK_PRIVILEGES();
    QV_REQUIRE_PRIVATE_RESOLVER();
    std::string why;
    const auto host = test::TestHost::Create(
        &why,
        {.clientNamespace = true, .clientAllowsPingSockets = kind == IcmpSocketKind::Datagram});
    if (!host) QV_SKIP_OR_FAIL(why);
    // The name server answers the client's network, where the probes and their lookups run.
    const std::string name = "watched.test";
    std::unique_ptr<test::NameServer> names;
    ASSERT_TRUE(host->InClient([&] {
        names = std::make_unique<test::NameServer>(
            *host,
            std::map<std::string, test::NameScript>{{name, test::AnswerAddress(host->Address())}});
    }));
    ASSERT_EQ(names->Error(), "");
    ASSERT_TRUE(test::PointResolverAt(names->Address()));
    test::Responder responder(*host, [&](const SeenRequest& request, std::size_t) {
        std::vector<Answer> answers;
        if (Dropped(request)) return answers;
        for (int i = 0; i < scenario.copies; ++i) {
            Answer answer;
            answer.delay = std::chrono::milliseconds(20 + 100 * i);
            answers.push_back(answer);
        }
        return answers;
    });
    ASSERT_EQ(responder.Error(), "");

    const std::vector<std::string> targets = scenario.targets(host->Address(), name);
    test::TempDir dir;
    std::string list;
    for (const auto& target : targets) list += target + "\n";
    dir.Write("config.ini", list);
    std::unique_ptr<DelayTimeMgr> manager;
    ASSERT_TRUE(host->InClient([&] {
        manager = std::make_unique<DelayTimeMgr>(dir / "config.ini");
        manager->Start();
    }));
    ASSERT_EQ(manager->SocketKind(), kind);
    // Past the 5 s of every probe's dropped request 2, and a few requests more.
    const auto ran = DelayTimeProbe::kReplyTimeout + 2s;
    std::this_thread::sleep_for(ran);
    manager->Stop();

    std::map<std::uint16_t, std::vector<SeenRequest>> byIdentifier;
    for (const SeenRequest& request : responder.Requests())
        byIdentifier[request.identifier].push_back(request);
    EXPECT_EQ(byIdentifier.size(), targets.size())
        << "each row sends with an identifier of its own";
    for (const auto& probe : manager->probes) {
        SCOPED_TRACE(probe->hostText + " (identifier " + std::to_string(probe->Identifier()) + ")");
        const auto& requests = byIdentifier[probe->Identifier()];
        std::uint64_t dropped = 0;
        for (const auto& request : requests) dropped += Dropped(request);
        const std::uint64_t answered = requests.size() - dropped;
        const ProbeStatistics s = probe->Statistics();
        // The host saw each request of the row once: one request in flight at a time, 500 ms
        // apart after a reply, never a flood.
        EXPECT_EQ(s.sentCount, requests.size());
        EXPECT_LE(requests.size(),
                  std::chrono::duration_cast<std::chrono::milliseconds>(ran).count() / 500 + 2);
        EXPECT_EQ(dropped, 1u);
        // Each answered request is recorded once, copies or not (request 1's reply never is,
        // and the last may still be on its way), and the dropped one is the loss.
        EXPECT_LE(s.replyCount, answered - 1);
        EXPECT_GE(s.replyCount + 2, answered);
        EXPECT_EQ(s.lostCount, dropped);
        EXPECT_EQ(s.LossPercent(), LossPercentOf(dropped, s.replyCount));
        // A copy, 100 ms after the true reply, would record 120 ms.
        EXPECT_LE(s.maxDelayMs, 20u + 60u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HonestFigures,
                         testing::Combine(testing::ValuesIn(kScenarios),
                                          testing::Values(IcmpSocketKind::Datagram,
                                                          IcmpSocketKind::Raw)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::string(SocketKindName(std::get<1>(info.param)));
                         });

}  // namespace
}  // namespace quorvex
