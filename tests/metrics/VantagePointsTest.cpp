// Two vantage points under one Prometheus: two Quorvex services (the real program, --service),
// each in a network of its own with a test host of its own that answers after a delay of its own,
// scraped by a real Prometheus that loads the shipped rules. Prometheus keeps the two instances'
// delays apart, and QuorvexTargetDown fires for the target that stops answering, seen from where
// it stopped, and resolves once it answers again.
//
// The shipped rules wait minutes before an alert fires (for: 5m); the test loads a copy whose
// `for:` durations alone are cut to 1 s, by a text substitution of the shipped file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "probe/ProbeStatistics.h"
#include "tests/support/Child.h"
#include "tests/support/PrometheusServer.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::PrometheusServer;

constexpr unsigned short kMetricsPort = 9105;

// The histogram bucket a delay falls in: (lower, upper] in seconds.
struct Bucket {
    double lower, upper;
};
Bucket BucketOf(std::chrono::microseconds delay) {
    std::size_t bucket = 0;
    while (DelayBucketBoundUs(bucket) < delay.count()) ++bucket;
    return {bucket == 0 ? 0.0 : DelayBucketBoundUs(bucket - 1) / 1e6,
            DelayBucketBoundUs(bucket) / 1e6};
}

// One Quorvex in a network of its own, probing a test host there that answers after `delay`
// while `answering` holds.
struct VantagePoint {
    VantagePoint(std::string name, std::chrono::milliseconds answerDelay)
        : instance(std::move(name)), delay(answerDelay) {}

    std::string instance;
    std::chrono::milliseconds delay;
    std::unique_ptr<test::TestHost> network;
    std::atomic<bool> answering{true};
    std::unique_ptr<test::Responder> responder;
    test::TempDir dir;  // its config.ini, runtime directory and output
    std::unique_ptr<test::Child> quorvex;

    boost::asio::ip::tcp::endpoint Endpoint() const {
        return {boost::asio::ip::make_address(network->ClientAddressFromHere()), kMetricsPort};
    }
};

class VantagePoints : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NETWORK_PRIVILEGES();
        if (::access(PrometheusServer::kProgram, X_OK) != 0)
            QV_SKIP_OR_FAIL(std::string(PrometheusServer::kProgram) +
                            " is not installed (Debian package prometheus; scripts/deps.sh test)");
        for (VantagePoint& point : points_) ASSERT_NO_FATAL_FAILURE(StartQuorvex(point));

        // The shipped rules, their `for:` durations cut short and nothing else changed.
        std::ifstream in(QUORVEX_PROMETHEUS_RULES);
        const std::string shipped{std::istreambuf_iterator<char>(in), {}};
        ASSERT_THAT(shipped, testing::HasSubstr("alert: QuorvexTargetDown"));
        const std::regex forDuration(R"(\bfor: [0-9]+m\b)");
        const std::string quick = std::regex_replace(shipped, forDuration, "for: 1s");
        ASSERT_NE(quick, shipped);
        rules_.Write("quorvex-rules.yml", quick);

        PrometheusServer::Job job;
        for (const VantagePoint& point : points_) {
            job.targets.push_back(point.Endpoint());
            job.instances.push_back(point.instance);
        }
        std::string why;
        prometheus_ = PrometheusServer::Start({job}, &why, {rules_ / "quorvex-rules.yml"});
        ASSERT_NE(prometheus_, nullptr) << why;
    }

    void StartQuorvex(VantagePoint& point) {
        std::string why;
        point.network = test::TestHost::Create(
            &why,
            {.clientNamespace = true, .clientAllowsPingSockets = true, .clientLinkedHere = true});
        if (!point.network) QV_SKIP_OR_FAIL(why);
        const std::chrono::microseconds delay = point.delay;
        point.responder = std::make_unique<test::Responder>(
            *point.network,
            [&answering = point.answering, delay](const test::SeenRequest&, std::size_t) {
                return answering ? std::vector<test::Answer>{{.delay = delay}}
                                 : std::vector<test::Answer>{};
            });
        ASSERT_EQ(point.responder->Error(), "");

        point.dir.Write("config.ini", point.network->Address() + "\n");
        std::filesystem::create_directory(point.dir / "runtime");
        std::filesystem::permissions(point.dir / "runtime", std::filesystem::perms::owner_all);
        test::Child::Options options;
        options.workingDirectory = point.dir.Path();
        options.environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                               "HOME=" + point.dir.Path().string(),
                               "XDG_RUNTIME_DIR=" + (point.dir / "runtime").string()};
        for (auto& setting : test::SanitizerEnvironment()) options.environment->push_back(setting);
        const std::string listen =
            point.network->ClientAddressFromHere() + ":" + std::to_string(kMetricsPort);
        point.quorvex = std::make_unique<test::Child>(
            std::vector<std::string>{"ip", "netns", "exec", point.network->ClientName(),
                                     QUORVEX_BINARY, "--service", "--metrics", listen},
            point.dir / "output.txt", options);
        ASSERT_EQ(point.quorvex->Error(), "");
    }

    // The samples of `promql`, once `done` holds for them; else a failure with the last ones.
    std::vector<PrometheusServer::Sample> QueryUntil(
        const std::string& promql,
        const std::function<bool(const std::vector<PrometheusServer::Sample>&)>& done,
        std::chrono::milliseconds timeout) {
        // Rules are evaluated, and targets scraped, once a second: a few queries a second see
        // every change soon enough.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::vector<PrometheusServer::Sample> samples = prometheus_->Query(promql);
            if (done(samples)) return samples;
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "not reached within " << timeout.count()
                              << " ms: " << Describe(promql, samples);
                return samples;
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    std::string Describe(const std::string& promql,
                         const std::vector<PrometheusServer::Sample>& samples) const {
        std::ostringstream text;
        text << promql << " gave " << samples.size() << " samples:";
        for (const auto& sample : samples) {
            text << "\n  {";
            for (const auto& [name, value] : sample.labels) text << name << "=" << value << " ";
            text << "} " << sample.value;
        }
        for (const VantagePoint& point : points_)
            text << "\nquorvex at " << point.instance << " said:\n" << point.quorvex->Output();
        text << "\nprometheus said:\n" << prometheus_->Log();
        return text.str();
    }

    VantagePoint points_[2] = {{"vantage-a", 15ms}, {"vantage-b", 60ms}};
    test::TempDir rules_;
    std::unique_ptr<PrometheusServer> prometheus_;
};

TEST_F(VantagePoints, KeepsTheDelaysApartAndAlertsForTheTargetDownWhereItIsDown) {
    const auto start = std::chrono::steady_clock::now();
    const auto sampleOf = [](const std::vector<PrometheusServer::Sample>& samples,
                             const std::string& instance) -> const PrometheusServer::Sample* {
        for (const auto& sample : samples)
            if (sample.labels.at("instance") == instance) return &sample;
        return nullptr;
    };
    const auto bothInstances = [&](const std::vector<PrometheusServer::Sample>& samples) {
        return samples.size() == 2 && sampleOf(samples, "vantage-a") != nullptr &&
               sampleOf(samples, "vantage-b") != nullptr;
    };

    // Each instance's median delay, recorded by the shipped rule from its histogram, lies in
    // the bucket of its own host's delay; its average from its own host's delay up.
    const auto medians = QueryUntil("target:quorvex_delay_seconds:p50_rate5m", bothInstances, 30s);
    const auto averages = QueryUntil("quorvex_average_delay_seconds", bothInstances, 10s);
    for (const VantagePoint& point : points_) {
        SCOPED_TRACE(point.instance);
        const auto* median = sampleOf(medians, point.instance);
        const auto* average = sampleOf(averages, point.instance);
        ASSERT_NE(median, nullptr);
        ASSERT_NE(average, nullptr);
        EXPECT_EQ(median->labels.at("target"), point.network->Address());
        const Bucket bucket = BucketOf(point.delay);
        EXPECT_GT(median->value, bucket.lower);
        EXPECT_LE(median->value, bucket.upper);
        const double delay = std::chrono::duration<double>(point.delay).count();
        EXPECT_GE(average->value, delay);
        EXPECT_LT(average->value, delay + 0.010);
    }

    // The first host stops answering: its target is down as the first Quorvex sees it (3
    // requests lost in a row, 5 s each), and only there.
    const std::string firing = R"(ALERTS{alertname="QuorvexTargetDown",alertstate="firing"})";
    VantagePoint& silent = points_[0];
    silent.answering = false;
    const auto alerts = QueryUntil(
        firing, [](const auto& samples) { return !samples.empty(); }, 40s);
    ASSERT_EQ(alerts.size(), 1u) << Describe(firing, alerts);
    EXPECT_EQ(alerts[0].labels.at("instance"), silent.instance);
    EXPECT_EQ(alerts[0].labels.at("target"), silent.network->Address());
    EXPECT_EQ(alerts[0].labels.at("severity"), "warning");

    // It answers again: the next request's reply ends the outage, and the alert resolves.
    silent.answering = true;
    QueryUntil(
        firing, [](const auto& samples) { return samples.empty(); }, 20s);
    const auto up = QueryUntil("quorvex_up", bothInstances, 1s);
    for (const auto& sample : up) EXPECT_EQ(sample.value, 1) << sample.labels.at("instance");

    // Each service ends in order on SIGTERM.
    for (VantagePoint& point : points_) {
        point.quorvex->Signal(SIGTERM);
        ASSERT_TRUE(point.quorvex->WaitFor(10s)) << point.instance;
        EXPECT_EQ(point.quorvex->Status(), 0) << point.instance << ": " << point.quorvex->Output();
    }
    RecordProperty(
        "seconds",
        std::to_string(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()));
}

}  // namespace
}  // namespace quorvex
