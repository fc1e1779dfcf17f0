// A real Prometheus server scrapes the endpoint once a second and answers queries about what it
// stored: the probes' figures over namespace test hosts, and target texts no list should hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "manager/DelayTimeMgr.h"
#include "metrics/ManagerSnapshot.h"
#include "metrics/MetricsServer.h"
#include "metrics/WebConfig.h"
#include "tests/support/PrometheusServer.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using test::PrometheusServer;
using Clock = std::chrono::steady_clock;

// How much later than scripted a probe's delay may read: these tests run beside others.
constexpr std::uint32_t kSchedulingSlackMs = 500;
// Long enough for Prometheus to scrape several times at its one-second interval, on a loaded
// machine.
constexpr auto kScrapesWait = test::kPatience;

const tcp::endpoint kAnyLoopbackPort(boost::asio::ip::address_v4::loopback(), 0);

// A series' identity among the targets: its text and, from the second appearance on, its
// occurrence.
using SeriesKey = std::pair<std::string, std::string>;

std::map<SeriesKey, double> ByTarget(const std::vector<PrometheusServer::Sample>& samples) {
    std::map<SeriesKey, double> values;
    for (const auto& sample : samples) {
        const auto occurrence = sample.labels.find("occurrence");
        values[{sample.labels.at("target"),
                occurrence == sample.labels.end() ? "" : occurrence->second}] = sample.value;
    }
    return values;
}

std::unique_ptr<PrometheusServer> StartPrometheus(const tcp::endpoint& endpoint) {
    std::string why;
    auto prometheus = PrometheusServer::Start({endpoint}, &why);
    EXPECT_TRUE(prometheus) << why;
    return prometheus;
}

// Polls `promql` every 200 ms until `done` holds for its answer; the last answer either way.
std::map<SeriesKey, double> QueryUntil(
    const PrometheusServer& prometheus, const std::string& promql,
    const std::function<bool(const std::map<SeriesKey, double>&)>& done) {
    const auto end = Clock::now() + kScrapesWait;
    std::map<SeriesKey, double> answer;
    do {
        answer = ByTarget(prometheus.Query(promql));
        if (done(answer)) break;
        std::this_thread::sleep_for(200ms);
    } while (Clock::now() < end);
    return answer;
}

class PrometheusScrape : public testing::Test {
protected:
    void SetUp() override {
        if (::access(PrometheusServer::kProgram, X_OK) != 0)
            QV_SKIP_OR_FAIL(std::string(PrometheusServer::kProgram) +
                            " is not installed (Debian package prometheus; scripts/deps.sh test)");
    }
};

TEST_F(PrometheusScrape, QueryApiReturnsEachTestHostsRepliesAndLastDelayAsTheProbesHaveThem) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    struct Host {
        std::unique_ptr<test::TestHost> host;
        std::unique_ptr<test::Responder> responder;
        std::uint32_t delayMs;
    };
    std::vector<Host> hosts;
    for (std::uint32_t delayMs : {20u, 60u}) {
        std::string why;
        auto host = test::TestHost::Create(&why);
        if (!host) QV_SKIP_OR_FAIL(why);
        auto responder = std::make_unique<test::Responder>(
            *host, test::AnswerAfter(std::chrono::milliseconds(delayMs)));
        ASSERT_EQ(responder->Error(), "");
        hosts.push_back({std::move(host), std::move(responder), delayMs});
    }
    // The first host twice: its second line is a series of its own (occurrence="2").
    test::TempDir dir;
    dir.Write("config.ini", hosts[0].host->Address() + "\n" + hosts[1].host->Address() + "\n" +
                                hosts[0].host->Address() + "\n");
    const std::vector<std::uint32_t> scripted = {hosts[0].delayMs, hosts[1].delayMs,
                                                 hosts[0].delayMs};

    DelayTimeMgr manager(dir / "config.ini");
    MetricsServer server(kAnyLoopbackPort, [&manager] { return SnapshotOf(manager); });
    const auto prometheus = StartPrometheus(server.LocalEndpoint());
    ASSERT_TRUE(prometheus);
    manager.Start();

    // Scrapes while the probes run, until each line's series has a recorded delay.
    QueryUntil(*prometheus, "quorvex_last_delay_seconds",
               [](const auto& answer) { return answer.size() == 3; });
    manager.Stop();
    // The figures are final now; the next scrapes carry them to Prometheus.
    const MetricsSnapshot final = SnapshotOf(manager);
    std::map<SeriesKey, double> replies, lastDelays;
    std::map<std::string, int> seen;
    for (const TargetFigures& figures : final.targets) {
        const int occurrence = ++seen[figures.target];
        const SeriesKey key{figures.target, occurrence > 1 ? std::to_string(occurrence) : ""};
        replies[key] = static_cast<double>(figures.repliesRecorded);
        lastDelays[key] = figures.lastDelayUs / 1e6;
    }
    EXPECT_EQ(QueryUntil(*prometheus, "quorvex_replies_total",
                         [&](const auto& answer) { return answer == replies; }),
              replies);
    EXPECT_EQ(QueryUntil(*prometheus, "quorvex_last_delay_seconds",
                         [&](const auto& answer) { return answer == lastDelays; }),
              lastDelays);

    for (std::size_t i = 0; i < final.targets.size(); ++i) {
        SCOPED_TRACE(final.targets[i].target);
        EXPECT_GE(final.targets[i].repliesRecorded, 2u);
        EXPECT_EQ(final.targets[i].requestsLost, 0u);
        const std::uint32_t lastDelayMs = final.targets[i].lastDelayUs / 1000;
        EXPECT_GE(lastDelayMs + 1, scripted[i]);
        EXPECT_LE(lastDelayMs, scripted[i] + kSchedulingSlackMs);
    }
}

// Prometheus computes each target's median from the histogram as the probes filled it: for a test
// host that answers after a fixed delay, within the bucket of that delay or next to it.
TEST_F(PrometheusScrape, HistogramQuantileFindsEachTestHostsDelay) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    struct Host {
        std::unique_ptr<test::TestHost> host;
        std::unique_ptr<test::Responder> responder;
        std::chrono::microseconds delay;
    };
    std::vector<Host> hosts;
    // Each in the middle of a bucket: 3.2 to 6.4 ms, and 51.2 to 102.4 ms.
    for (const std::chrono::microseconds delay : {5ms, 75ms}) {
        std::string why;
        auto host = test::TestHost::Create(&why);
        if (!host) QV_SKIP_OR_FAIL(why);
        auto responder = std::make_unique<test::Responder>(*host, test::AnswerAfter(delay));
        ASSERT_EQ(responder->Error(), "");
        hosts.push_back({std::move(host), std::move(responder), delay});
    }
    test::TempDir dir;
    dir.Write("config.ini", hosts[0].host->Address() + "\n" + hosts[1].host->Address() + "\n");

    DelayTimeMgr manager(dir / "config.ini");
    MetricsServer server(kAnyLoopbackPort, [&manager] { return SnapshotOf(manager); });
    const auto prometheus = StartPrometheus(server.LocalEndpoint());
    ASSERT_TRUE(prometheus);
    manager.Start();

    // Several replies of each in the histogram Prometheus stored, then their medians.
    const auto counts =
        QueryUntil(*prometheus, "quorvex_delay_seconds_count", [](const auto& answer) {
            return answer.size() == 2 && std::all_of(answer.begin(), answer.end(),
                                                     [](const auto& kv) { return kv.second >= 5; });
        });
    const auto median =
        QueryUntil(*prometheus, "histogram_quantile(0.5, quorvex_delay_seconds_bucket)",
                   [](const auto& answer) { return answer.size() == 2; });
    manager.Stop();
    ASSERT_EQ(counts.size(), 2u);
    ASSERT_EQ(median.size(), 2u);
    for (const Host& host : hosts) {
        SCOPED_TRACE(host.host->Address());
        const auto value = median.find({host.host->Address(), ""});
        ASSERT_NE(value, median.end());
        const std::size_t bucket = DelayBucketOf(static_cast<std::uint32_t>(host.delay.count()));
        ASSERT_GE(bucket, 2u);
        ASSERT_LT(bucket + 1, kDelayBuckets);
        // From the lower bound of the bucket below to the upper bound of the bucket above.
        EXPECT_GE(value->second, DelayBucketBoundUs(bucket - 2) / 1e6);
        EXPECT_LE(value->second, DelayBucketBoundUs(bucket + 1) / 1e6);
    }
}

// A real Prometheus scrapes the endpoint over TLS, with a client certificate and basic_auth, as
// its documentation has them in a scrape configuration; a job with the wrong password, one
// without TLS and one without a client certificate get nothing.
TEST_F(PrometheusScrape, ScrapesOverTlsWithCredentialsAndOnlyWithThem) {
    std::string why;
    const test::TestCertificates* certs = test::TestCertificates::Get(&why);
    if (certs == nullptr) QV_SKIP_OR_FAIL(why);
    test::TempDir dir;
    // htpasswd -nbB -C 5 prometheus secret
    dir.Write("web.yml", "tls_server_config:\n  cert_file: " + certs->serverCert.string() +
                             "\n  key_file: " + certs->serverKey.string() +
                             "\n  client_auth_type: RequireAndVerifyClientCert\n"
                             "  client_ca_file: " +
                             certs->authority.string() +
                             "\nbasic_auth_users:\n"
                             "  prometheus: $2y$05$eibsrPWtAuobemfTp8BRIe9oR/Qh1EVw2Ye/1bP/"
                             "MwpPMmzd15rM.\n");
    const MetricsSnapshot snapshot{"raw", {{"192.0.2.1", 5, 4, 1, 4000, 1000, 1000, 1000}}};
    MetricsServer server(
        kAnyLoopbackPort, [snapshot] { return snapshot; }, ServerLimits{},
        ReadWebConfig(dir / "web.yml"));

    PrometheusServer::Job good{"good",
                               {server.LocalEndpoint()},
                               true,
                               certs->authority,
                               certs->clientCert,
                               certs->clientKey,
                               "prometheus",
                               "secret",
                               {}};
    PrometheusServer::Job wrongPassword = good, plainHttp = good, noClientCert = good;
    wrongPassword.name = "wrong_password";
    wrongPassword.password = "Secret";
    plainHttp.name = "plain_http";
    plainHttp.https = false;
    noClientCert.name = "no_client_cert";
    noClientCert.cert.clear();
    auto prometheus = PrometheusServer::Start({good, wrongPassword, plainHttp, noClientCert}, &why);
    ASSERT_TRUE(prometheus) << why;

    const std::map<std::string, double> expected = {
        {"good", 1}, {"wrong_password", 0}, {"plain_http", 0}, {"no_client_cert", 0}};
    std::map<std::string, double> up;
    const auto end = Clock::now() + kScrapesWait;
    do {
        up.clear();
        for (const auto& sample : prometheus->Query("up"))
            up[sample.labels.at("job")] = sample.value;
        if (up == expected) break;
        std::this_thread::sleep_for(200ms);
    } while (Clock::now() < end);
    EXPECT_EQ(up, expected) << prometheus->Log();

    // The figures reached Prometheus through the good job alone.
    std::map<std::string, double> replies;
    for (const auto& sample : prometheus->Query("quorvex_replies_total"))
        replies[sample.labels.at("job")] = sample.value;
    EXPECT_EQ(replies, (std::map<std::string, double>{{"good", 4}}));
}

// Target texts that need escaping or are not UTF-8 arrive in Prometheus as the exposition
// promised: as the terminal view shows them, control characters and ill-formed bytes escaped,
// every different line a series of its own.
TEST_F(PrometheusScrape, HostileTargetTextsArriveAsTheTerminalViewShowsThem) {
    struct Row {
        std::string line;  // as written in the target list
        SeriesKey stored;  // target and occurrence labels as Prometheus keeps them
    };
    const std::vector<Row> rows = {
        {"plain.example.com", {"plain.example.com", ""}},
        {"quo\"te", {"quo\"te", ""}},
        {"back\\slash\\", {R"(back\\slash\\)", ""}},
        {"line\nfeed", {R"(line\x0Afeed)", ""}},
        {R"(line\x0Afeed)", {R"(line\\x0Afeed)", ""}},
        {"\\n\\\"", {R"(\\n\\")", ""}},
        {"tab\tcr\rend", {R"(tab\x09cr\x0Dend)", ""}},
        {"} 1\nfake_metric{a=\"b\"} 2", {R"(} 1\x0Afake_metric{a="b"} 2)", ""}},
        {"csi\xC2\x9B"
         "2J",
         {R"(csi\u{009B}2J)", ""}},
        {"\xE4\xB8\xAD\xE6\x96\x87", {"\xE4\xB8\xAD\xE6\x96\x87", ""}},
        {"h\xFFst\xC0\xAF", {R"(h\xFFst\xC0\xAF)", ""}},
        {"x\xFF", {R"(x\xFF)", ""}},
        {"x\xFE", {R"(x\xFE)", ""}},
        {"quo\"te", {"quo\"te", "2"}},
        {std::string(1023, 'L'), {std::string(1023, 'L'), ""}},
    };
    MetricsSnapshot snapshot{"raw", {}};
    std::map<SeriesKey, double> expected;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        snapshot.targets.push_back({rows[i].line, i + 1, i + 1, 0, 0, 0, 0, 0});
        expected[rows[i].stored] = static_cast<double>(i + 1);
    }
    MetricsServer server(kAnyLoopbackPort, [snapshot] { return snapshot; });
    const auto prometheus = StartPrometheus(server.LocalEndpoint());
    ASSERT_TRUE(prometheus);

    EXPECT_EQ(QueryUntil(*prometheus, "quorvex_replies_total",
                         [&](const auto& answer) { return answer == expected; }),
              expected);
    const auto info = prometheus->Query("quorvex_socket_info");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].labels.at("kind"), "raw");
    EXPECT_EQ(info[0].value, 1);
}

}  // namespace
}  // namespace quorvex
