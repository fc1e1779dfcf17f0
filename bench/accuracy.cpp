// Accuracy: the average delay a probe manager records for a namespace test host whose
// responder answers after D ms, next to the mean iputils ping measures on the same host at the
// same time; alone, and while the manager also probes many loopback targets. The manager runs
// in a client namespace on the socket kind asked for (ClientNetwork.h), and ping beside it.
//
// The manager records whole milliseconds, each delay truncated; ping prints its own to the
// microsecond. Next to ping's mean the table shows the mean of ping's delays truncated the same
// way, which is what the manager would read for the same delays.
//
// The responder stands in for a remote host, but here it is a thread of this process on the same
// two cores. The kernel wakes it on the CPU that delivered the request: for the manager's
// requests the worker's, which beside 10 000 other targets is often still busy, so it read them
// a millisecond late on average, ping's at once (columns "resp. q" and "resp. ping"). With
// --pin yes (the default) the manager's worker runs on the first CPU and the responder and ping
// on the others, as a host of its own would; --pin no shows the shared case.
//
// With --family 6 the test host is watched at its IPv6 address, beside IPv6 loopback targets,
// against `ping -6`; the kind column then reads "datagram6" or "raw6".
//
// Usage: accuracy [--kind datagram|raw] [--family 4|6] [--delays 1,20,200] [--pings 40] [--others
// 10000[,...]]
//                 [--alone yes|no] [--pin yes|no] [--header yes]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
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

// Keeps the calling thread, and the threads and processes it starts from now on, on CPU `first`
// and up, or on CPU 0 alone when `first` is 0. False when there is only one CPU.
bool PinCallingThread(int first) {
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 2) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (first == 0) {
        CPU_SET(0, &set);
    } else {
        for (long cpu = first; cpu < cpus; ++cpu) CPU_SET(static_cast<int>(cpu), &set);
    }
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

struct PingResult {
    unsigned received = 0;
    std::optional<double> meanMs;           // from the summary, to the microsecond
    std::optional<double> truncatedMeanMs;  // of the delays rounded down to whole milliseconds
};

// iputils ping's summary ("rtt min/avg/max/mdev = 1.067/1.104/1.261/0.034 ms") and its line per
// reply ("64 bytes from 198.18.0.2: icmp_seq=1 ttl=64 time=1.23 ms"). The lines show a delay of
// 100 ms or more rounded to whole milliseconds, so no truncated mean is made from those. The
// first reply is left out of that mean, as the manager leaves out its own.
PingResult ReadPing(const std::string& text) {
    PingResult result;
    std::istringstream lines(text);
    std::string line;
    double truncatedSum = 0;
    unsigned counted = 0;
    bool precise = true;
    while (std::getline(lines, line)) {
        double min = 0, avg = 0;
        if (std::sscanf(line.c_str(), "rtt min/avg/max/mdev = %lf/%lf/", &min, &avg) == 2) {
            result.meanMs = avg;
            continue;
        }
        const auto at = line.find(" time="), seq = line.find("icmp_seq=");
        unsigned sequence = 0;
        double ms = 0;
        if (at == std::string::npos || seq == std::string::npos ||
            std::sscanf(line.c_str() + seq, "icmp_seq=%u", &sequence) != 1 ||
            std::sscanf(line.c_str() + at, " time=%lf", &ms) != 1)
            continue;
        ++result.received;
        if (line.find('.', at) == std::string::npos) precise = false;
        if (sequence == 1) continue;
        truncatedSum += std::floor(ms);
        ++counted;
    }
    if (counted && precise) result.truncatedMeanMs = truncatedSum / counted;
    return result;
}

std::vector<std::size_t> Numbers(const std::string& list) {
    std::vector<std::size_t> numbers;
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) numbers.push_back(std::stoul(item));
    return numbers;
}

// `value` in `format`, or "-" when there is none.
std::string Figure(std::optional<double> value, const char* format) {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

void PrintHeader() {
    std::printf("%-9s %6s %7s %13s %6s %8s %-9s %11s %7s %12s %10s %10s %9s %9s\n", "kind", "D ms",
                "others", "quorvex mean", "shown", "replies", "ping", "ping mean", "replies",
                "ping trunc.", "q - ping", "q - trunc.", "resp. q", "resp. ping");
}

// The test host's responder times each answer from the request's arrival; how late it read
// the requests of one sender tells how long it waited for a CPU after they arrived (mean, ms).
std::optional<double> MeanReadAfterMs(const std::vector<quorvex::test::SeenRequest>& requests,
                                      std::uint16_t identifier, bool ofIdentifier) {
    double sum = 0;
    int count = 0;
    for (const auto& request : requests) {
        if ((request.identifier == identifier) != ofIdentifier) continue;
        sum += std::chrono::duration<double, std::milli>(request.readAfter).count();
        ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = quorvex::bench::ParseOptions(argc, argv,
                                                     {{"--kind", "datagram"},
                                                      {"--family", "4"},
                                                      {"--delays", "1,20,200"},
                                                      {"--pings", "40"},
                                                      {"--others", "10000"},
                                                      {"--alone", "yes"},
                                                      {"--pin", "yes"},
                                                      {"--header", "no"}},
                                                     "accuracy");
    if (!parsed) return 2;
    auto opt = *parsed;
    const int pings = std::stoi(opt["--pings"]);
    const std::vector<std::size_t> others = Numbers(opt["--others"]);
    const std::size_t most = others.empty() ? 0 : *std::max_element(others.begin(), others.end());
    const auto kind = quorvex::bench::ParseSocketKind(opt["--kind"]);
    const int family = opt["--family"] == "6" ? 6 : opt["--family"] == "4" ? 4 : 0;
    if (!kind || pings < 2 || family == 0) {
        std::fprintf(stderr,
                     "accuracy: --kind datagram or raw, --family 4 or 6, --pings 2 or more\n");
        return 2;
    }
    if (!quorvex::bench::EnoughDescriptorsFor(most + 1, "accuracy")) return 3;

    const auto client = quorvex::bench::ClientNetwork::CreateOrSay(*kind, "accuracy");
    if (!client) return 1;
    const auto& host = client->Host();
    const std::string watched = family == 6 ? host.Address6() : host.Address();
    const std::string familySuffix = family == 6 ? "6" : "";
    if (opt["--header"] == "yes") PrintHeader();

    std::vector<std::size_t> loads;
    if (opt["--alone"] == "yes") loads.push_back(0);
    for (const std::size_t load : others)
        if (load > 0) loads.push_back(load);
    // The responder's thread and ping inherit this thread's CPUs; the worker, its creator's.
    const bool pin = opt["--pin"] == "yes" && PinCallingThread(1);
    quorvex::test::TempDir dir;
    for (const std::size_t delay : Numbers(opt["--delays"])) {
        for (const std::size_t load : loads) {
            quorvex::test::Responder responder(
                host, quorvex::test::AnswerAfter(std::chrono::milliseconds(delay)));
            if (!responder.Error().empty()) {
                std::fprintf(stderr, "accuracy: %s\n", responder.Error().c_str());
                return 1;
            }
            dir.Write("config.ini", watched + "\n" +
                                        quorvex::bench::TargetListText(
                                            quorvex::bench::LoopbackTargetsOf(family, load, 2)));
            std::unique_ptr<quorvex::DelayTimeMgr> manager;
            try {
                client->Run([&] {
                    if (pin) PinCallingThread(0);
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
                client->Command({"ping", family == 6 ? "-6" : "-4", "-n", "-i", "0.5", "-c",
                                 std::to_string(pings), "-w", std::to_string(pings + 10), watched}),
                dir / "ping.out");
            if (!ping.Error().empty()) {
                std::fprintf(stderr, "accuracy: %s\n", ping.Error().c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const std::string pingKind =
                quorvex::bench::IcmpSocketKindsOf(ping.Pid()) + familySuffix;
            ping.Wait();  // non-zero when a reply was missing; its count is in the row
            manager->Stop();
            const PingResult p = ReadPing(ping.Output());
            if (!p.meanMs) {
                std::fprintf(stderr, "accuracy: ping failed:\n%s\n", ping.Output().c_str());
                return 1;
            }
            // A manager that records no reply in the time ping takes is a result too: its row
            // says so and shows how many requests ran out instead.
            const auto figures = manager->probes.front()->Statistics();
            const std::uint64_t replies = figures.replyCount, total = figures.totalDelayMs;
            std::optional<double> mean, offPing, offTruncated;
            if (replies) {
                mean = static_cast<double>(total) / static_cast<double>(replies);
                offPing = *mean - *p.meanMs;
                if (p.truncatedMeanMs) offTruncated = *mean - *p.truncatedMeanMs;
            }
            const std::string shown = replies ? std::to_string(total / replies) + " ms"
                                              : "lost " + std::to_string(figures.lostCount);
            const auto requests = responder.Requests();
            const std::uint16_t ours = manager->probes.front()->Identifier();
            std::printf("%-9s %6zu %7zu %13s %6s %8llu %-9s %11.3f %7u %12s %10s %10s %9s %9s\n",
                        (std::string(quorvex::SocketKindName(manager->SocketKind())) + familySuffix)
                            .c_str(),
                        delay, load, Figure(mean, "%.3f").c_str(), shown.c_str(),
                        static_cast<unsigned long long>(replies), pingKind.c_str(), *p.meanMs,
                        p.received, Figure(p.truncatedMeanMs, "%.3f").c_str(),
                        Figure(offPing, "%+.3f").c_str(), Figure(offTruncated, "%+.3f").c_str(),
                        Figure(MeanReadAfterMs(requests, ours, true), "%.3f").c_str(),
                        Figure(MeanReadAfterMs(requests, ours, false), "%.3f").c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
