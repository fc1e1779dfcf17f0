// Accuracy: the average delay a probe manager records for a namespace test host whose
// responder answers after D ms, next to the mean iputils ping measures on the same host at the
// same time; alone, and while the manager also probes many loopback targets. The manager runs
// in a client namespace on the socket kind asked for (ClientNetwork.h), and ping beside it.
//
// The manager records whole milliseconds, each delay truncated; ping prints its own to the
// microsecond. Next to ping's mean the table shows the mean of ping's delays truncated the same
// way, which is what the manager would read for the same delays.
//
// Usage: accuracy [--kind datagram|raw] [--delays 1,20,200] [--pings 40] [--others 10000]
//                 [--alone yes|no] [--header yes]
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTargets.h"
#include "bench/ClientNetwork.h"
#include "bench/Options.h"
#include "bench/ProcessStats.h"
#include "manager/DelayTimeMgr.h"
#include "tests/support/Child.h"
#include "tests/support/Responder.h"
#include "tests/support/TempDir.h"

namespace {

struct PingResult {
    unsigned received = 0;
    double meanMs = -1;           // negative: no reply line
    double truncatedMeanMs = -1;  // of every delay rounded down to whole milliseconds
};

// iputils ping's line per reply: "64 bytes from 198.18.0.2: icmp_seq=1 ttl=64 time=1.23 ms".
// Its first reply is left out, as the manager leaves out its own.
PingResult ReadPingReplies(const std::string& text) {
    PingResult result;
    std::istringstream lines(text);
    std::string line;
    double sum = 0, truncatedSum = 0;
    unsigned counted = 0;
    while (std::getline(lines, line)) {
        const auto at = line.find(" time=");
        unsigned sequence = 0;
        double ms = 0;
        const auto seq = line.find("icmp_seq=");
        if (at == std::string::npos || seq == std::string::npos ||
            std::sscanf(line.c_str() + seq, "icmp_seq=%u", &sequence) != 1 ||
            std::sscanf(line.c_str() + at, " time=%lf", &ms) != 1)
            continue;
        ++result.received;
        if (sequence == 1) continue;
        sum += ms;
        truncatedSum += std::floor(ms);
        ++counted;
    }
    if (counted) {
        result.meanMs = sum / counted;
        result.truncatedMeanMs = truncatedSum / counted;
    }
    return result;
}

std::vector<int> Delays(const std::string& list) {
    std::vector<int> delays;
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) delays.push_back(std::stoi(item));
    return delays;
}

void PrintHeader() {
    std::printf("%-9s %6s %7s %13s %6s %8s %-9s %11s %7s %12s %10s %10s\n", "kind", "D ms",
                "others", "quorvex mean", "shown", "replies", "ping", "ping mean", "replies",
                "ping trunc.", "q - ping", "q - trunc.");
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = quorvex::bench::ParseOptions(argc, argv,
                                                     {{"--kind", "datagram"},
                                                      {"--delays", "1,20,200"},
                                                      {"--pings", "40"},
                                                      {"--others", "10000"},
                                                      {"--alone", "yes"},
                                                      {"--header", "no"}},
                                                     "accuracy");
    if (!parsed) return 2;
    auto opt = *parsed;
    const int pings = std::stoi(opt["--pings"]);
    const std::size_t others = std::stoul(opt["--others"]);
    const auto kind = quorvex::bench::ParseSocketKind(opt["--kind"]);
    if (!kind || pings < 2) {
        std::fprintf(stderr, "accuracy: --kind datagram or raw, --pings 2 or more\n");
        return 2;
    }
    if (!quorvex::bench::EnoughDescriptorsFor(others + 1, "accuracy")) return 3;

    std::string why;
    const auto client = quorvex::bench::ClientNetwork::Create(*kind, &why);
    if (!client) {
        std::fprintf(stderr, "accuracy: %s\n", why.c_str());
        return 1;
    }
    const auto& host = client->Host();
    if (opt["--header"] == "yes") PrintHeader();

    std::vector<std::size_t> loads;
    if (opt["--alone"] == "yes") loads.push_back(0);
    if (others > 0) loads.push_back(others);
    quorvex::test::TempDir dir;
    for (const int delay : Delays(opt["--delays"])) {
        for (const std::size_t load : loads) {
            quorvex::test::Responder responder(
                host, quorvex::test::AnswerAfter(std::chrono::milliseconds(delay)));
            if (!responder.Error().empty()) {
                std::fprintf(stderr, "accuracy: %s\n", responder.Error().c_str());
                return 1;
            }
            dir.Write("config.ini",
                      host.Address() + "\n" +
                          quorvex::bench::TargetListText(quorvex::bench::LoopbackTargets(load, 2)));
            std::unique_ptr<quorvex::DelayTimeMgr> manager;
            try {
                client->Run([&] {
                    manager = std::make_unique<quorvex::DelayTimeMgr>(
                        quorvex::OpenProbeTargets(dir / "config.ini"));
                    manager->Start();
                });
            } catch (const std::exception& error) {
                std::fprintf(stderr, "accuracy: starting the manager: %s\n", error.what());
                return 1;
            }
            if (const std::string wrong = client->KindMismatch(manager->SocketKind());
                !wrong.empty()) {
                std::fprintf(stderr, "accuracy: %s\n", wrong.c_str());
                return 1;
            }
            // -n: no name lookups. Bounded by -c and -w.
            quorvex::test::Child ping(
                client->Command({"ping", "-n", "-i", "0.5", "-c", std::to_string(pings), "-w",
                                 std::to_string(pings + 10), host.Address()}),
                dir / "ping.out");
            if (!ping.Error().empty()) {
                std::fprintf(stderr, "accuracy: %s\n", ping.Error().c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const std::string pingKind = quorvex::bench::IcmpSocketKindsOf(ping.Pid());
            const bool pingOk = ping.Wait();
            manager->Stop();
            const PingResult p = ReadPingReplies(ping.Output());
            if (!pingOk || p.meanMs < 0) {
                std::fprintf(stderr, "accuracy: ping failed:\n%s\n", ping.Output().c_str());
                return 1;
            }
            const auto& probe = *manager->probes.front();
            const auto figures = probe.Statistics();
            const std::uint64_t replies = figures.replyCount, total = figures.totalDelayMs;
            if (replies == 0) {
                std::fprintf(stderr, "accuracy: no reply recorded for %s\n",
                             probe.hostText.c_str());
                return 1;
            }
            const double mean = static_cast<double>(total) / static_cast<double>(replies);
            std::printf(
                "%-9s %6d %7zu %13.3f %3llu ms %8llu %-9s %11.3f %7u %12.3f %+10.3f %+10.3f\n",
                std::string(quorvex::SocketKindName(manager->SocketKind())).c_str(), delay, load,
                mean, static_cast<unsigned long long>(total / replies),
                static_cast<unsigned long long>(replies), pingKind.c_str(), p.meanMs, p.received,
                p.truncatedMeanMs, mean - p.meanMs, mean - p.truncatedMeanMs);
            std::fflush(stdout);
        }
    }
    return 0;
}
