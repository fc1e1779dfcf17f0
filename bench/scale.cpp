// Scale and cost: a probe manager over N loopback targets (IPv4, or IPv6 with --family 6) for S
// seconds on the socket kind asked for, then (with --fping yes) fping over the same targets for the
// same time, one after the other in this process's run and in the same client namespace
// (ClientNetwork.h). Prints one line per tool: replies and CPU per target per minute, peak RSS,
// descriptors, start-up, false loss and the largest delay. Loopback never drops a datagram, so
// every loss is false.
//
// Usage: scale --targets N [--kind datagram|raw] [--family 4|6] [--seconds S] [--fping yes|no]
//              [--history yes] [--header yes]
// With --family 6 the kind column reads "datagram6" or "raw6". With --history yes it then fills N
// probe histories as a day of probing would (every slot of every ring written) and prints what
// they take: the memory a day of history adds per target.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bench/BenchTargets.h"
#include "bench/ClientNetwork.h"
#include "bench/Options.h"
#include "bench/ProcessStats.h"
#include "manager/DelayTimeMgr.h"
#include "manager/OpenFileLimit.h"
#include "probe/ProbeHistory.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

// After Asio's headers, which bring in glibc's net/if.h that this one's kernel headers clash with.
#include <linux/icmp.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
    std::string tool, kind;
    std::size_t targets = 0;
    double seconds = 0, cpuSeconds = 0;
    long peakRssKiB = 0;
    int descriptors = 0;
    double builtMs = -1, startupMs = -1;  // negative: not measured
    std::size_t lossyTargets = 0;         // targets that lost any request or recorded no reply
    std::uint64_t replies = 0, lost = 0;
    double maxDelayMs = 0, meanDelayMs = 0;
    double busiestCpuSeconds = 0;  // of the busiest thread: the manager's worker, or fping
    long busiestWakeUps = 0;
};

void PrintHeader() {
    std::printf("%-8s %-9s %6s %4s %9s %9s %8s %8s %6s %8s %8s %7s %7s %8s %7s %7s %8s\n", "tool",
                "kind", "N", "s", "rep/t/min", "CPUms/t/m", "KiB/t", "peak MiB", "fds", "built ms",
                "start ms", "lossy", "loss %", "max ms", "mean ms", "worker%", "wakes/s");
}

std::string Ms(double ms) {
    char text[32] = "-";
    if (ms >= 0) std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

void Print(const Row& r) {
    const double perMinute = 60.0 / r.seconds;
    const std::uint64_t requests = r.replies + r.lost;
    std::printf(
        "%-8s %-9s %6zu %4.0f %9.1f %9.2f %8.2f %8.1f %6d %8s %8s %7zu %7.3f %8.1f %7.2f %7.1f "
        "%8.0f\n",
        r.tool.c_str(), r.kind.c_str(), r.targets, r.seconds,
        static_cast<double>(r.replies) / r.targets * perMinute,
        1000.0 * r.cpuSeconds / r.targets * perMinute,
        static_cast<double>(r.peakRssKiB) / r.targets, r.peakRssKiB / 1024.0, r.descriptors,
        Ms(r.builtMs).c_str(), Ms(r.startupMs).c_str(), r.lossyTargets,
        requests ? 100.0 * r.lost / requests : 0.0, r.maxDelayMs, r.meanDelayMs,
        100.0 * r.busiestCpuSeconds / r.seconds, r.busiestWakeUps / r.seconds);
    std::fflush(stdout);
}

void SleepUntil(Clock::time_point when) { std::this_thread::sleep_until(when); }

Clock::duration Seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

double MsSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// fping's summary line per target, on stderr at its end:
// "addr : xmt/rcv/%loss = 120/120/0%, min/avg/max = 0.03/0.05/0.12"
void ReadFpingSummary(const std::string& text, Row* row) {
    std::istringstream lines(text);
    std::string line;
    double delaySum = 0;
    while (std::getline(lines, line)) {
        const auto at = line.find("xmt/rcv/%loss = ");
        if (at == std::string::npos) continue;
        unsigned long long xmt = 0, rcv = 0;
        if (std::sscanf(line.c_str() + at, "xmt/rcv/%%loss = %llu/%llu/", &xmt, &rcv) != 2)
            continue;
        row->replies += rcv;
        // The request in flight when fping is interrupted is not a loss.
        const unsigned long long lost = xmt > rcv + 1 ? xmt - rcv - 1 : 0;
        row->lost += lost;
        if (lost > 0 || rcv == 0) ++row->lossyTargets;
        double min = 0, avg = 0, max = 0;
        const auto delays = line.find("min/avg/max = ");
        if (delays != std::string::npos &&
            std::sscanf(line.c_str() + delays, "min/avg/max = %lf/%lf/%lf", &min, &avg, &max) ==
                3) {
            row->maxDelayMs = std::max(row->maxDelayMs, max);
            delaySum += avg * static_cast<double>(rcv);
        }
    }
    if (row->replies) row->meanDelayMs = delaySum / static_cast<double>(row->replies);
}

// The manager over `list`, built and started in the client as the program does it. Returns 0
// or the exit status; prints why on stderr.
int RunManager(const quorvex::bench::ClientNetwork& client, const std::filesystem::path& list,
               std::size_t n, double seconds, const std::string& familySuffix) {
    const pid_t self = ::getpid();
    const int fdsBefore = quorvex::bench::Descriptors(self);
    std::unique_ptr<quorvex::DelayTimeMgr> manager;
    const auto t0 = Clock::now();
    try {
        client.Run([&] {
            manager = std::make_unique<quorvex::DelayTimeMgr>(quorvex::OpenProbeTargets(list));
        });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scale: building the manager: %s\n", error.what());
        return 1;
    }
    Row row{"quorvex", std::string(quorvex::SocketKindName(manager->SocketKind())) + familySuffix,
            n};
    row.builtMs = MsSince(t0);
    row.descriptors = quorvex::bench::Descriptors(self) - fdsBefore;
    if (const std::string wrong = client.KindMismatch(manager->SocketKind()); !wrong.empty()) {
        std::fprintf(stderr, "scale: %s\n", wrong.c_str());
        return 1;
    }

    // The worker thread starts from a thread in the client, so it runs there too.
    const double cpuFrom = quorvex::bench::SelfCpuSeconds();
    const auto runFrom = Clock::now();
    client.Run([&] { manager->Start(); });
    const auto runUntil = runFrom + Seconds(seconds);

    // Start-up ends when every probe has sent its first request. Probes start in list order over
    // the first-request spread, so one cursor walks them; a poll costs next to nothing.
    for (std::size_t next = 0; Clock::now() < runUntil;) {
        while (next < n && manager->probes[next]->Statistics().sentCount > 0) ++next;
        if (next == n) {
            row.startupMs = MsSince(t0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SleepUntil(runUntil);
    row.cpuSeconds = quorvex::bench::SelfCpuSeconds() - cpuFrom;
    row.seconds = std::chrono::duration<double>(Clock::now() - runFrom).count();
    row.peakRssKiB = quorvex::bench::PeakRssKiB(self);
    // The worker, started with the run, is the thread that works.
    const auto worker = quorvex::bench::BusiestThreadOf(self);
    row.busiestCpuSeconds = worker.cpuSeconds;
    row.busiestWakeUps = worker.wakeUps;
    manager->Stop();

    std::uint64_t delaySum = 0;
    for (const auto& p : manager->probes) {
        const auto s = p->Statistics();
        if (s.lostCount > 0 || s.replyCount == 0) ++row.lossyTargets;
        row.replies += s.replyCount;
        row.lost += s.lostCount;
        delaySum += s.totalDelayMs;
        row.maxDelayMs = std::max(row.maxDelayMs, static_cast<double>(s.maxDelayMs));
    }
    if (row.replies) row.meanDelayMs = static_cast<double>(delaySum) / row.replies;
    Print(row);
    return 0;
}

// N histories, each filled as a day of probing fills it: 24 hours at one exchange a minute (every
// summary of both rings), then 10 minutes at one every 500 ms with a lost one among them (every
// exchange slot), 100 outage changes and 10 moves. Prints the resident memory they added, per
// target, beside their size.
void MeasureHistories(std::size_t n) {
    using quorvex::ProbeHistory;
    const pid_t self = ::getpid();
    const long rssBefore = quorvex::bench::RssKiB(self);
    std::vector<std::unique_ptr<ProbeHistory>> histories;
    histories.reserve(n);
    const auto t0 = Clock::now();
    const ProbeHistory::TimePoint start{};
    const auto wallStart = std::chrono::system_clock::now() - std::chrono::hours(24);
    const auto from = boost::asio::ip::make_address("192.0.2.1");
    const auto to = boost::asio::ip::make_address("2001:db8::1");
    for (std::size_t i = 0; i < n; ++i) {
        auto& history = *histories.emplace_back(std::make_unique<ProbeHistory>());
        auto at = start;
        for (int minute = 0; minute < 24 * 60; ++minute, at += std::chrono::minutes(1))
            history.RecordExchange(at, 1000u + static_cast<std::uint32_t>(minute));
        for (std::size_t k = 0; k < ProbeHistory::kExchangeCapacity;
             ++k, at += std::chrono::milliseconds(500))
            history.RecordExchange(
                at, k % 100 == 0 ? std::nullopt : std::optional<std::uint32_t>(300 + k));
        for (std::size_t k = 0; k < ProbeHistory::kChangeCapacity; ++k)
            history.RecordChange(
                {k % 2 ? ProbeHistory::Change::Kind::Up : ProbeHistory::Change::Kind::Down,
                 wallStart + std::chrono::minutes(k), 3});
        for (int k = 0; k < 10; ++k)
            history.RecordMove({wallStart + std::chrono::hours(k), from, to});
    }
    const double fillMs = MsSince(t0);
    const long rssAfter = quorvex::bench::RssKiB(self);
    std::printf(
        "# history: %zu targets filled with a day each in %.0f ms: %.2f KiB resident per "
        "target (sizeof %zu bytes, %.2f KiB)\n",
        n, fillMs, static_cast<double>(rssAfter - rssBefore) / static_cast<double>(n),
        sizeof(ProbeHistory), sizeof(ProbeHistory) / 1024.0);
    std::fflush(stdout);
}

// fping over the same targets in the same client, as quiet as the manager. Returns 0 or the
// exit status.
int RunFping(const quorvex::bench::ClientNetwork& client, const std::vector<std::string>& targets,
             const quorvex::test::TempDir& dir, double seconds, const std::string& familySuffix) {
    const std::size_t n = targets.size();
    // -i spaces the sends to all targets; the default of 10 ms cannot send 2 per second to
    // more than 50 targets, so it is set to fit N targets into the 500 ms period.
    char interval[32];
    std::snprintf(interval, sizeof interval, "%g", std::min(10.0, 250.0 / n));
    // -Q 3600: no line per reply (as quiet as Quorvex); the summary comes at the end.
    std::vector<std::string> args = {"fping", "-l", "-p",     "500", "-t",
                                     "5000",  "-i", interval, "-Q",  "3600"};
    args.insert(args.end(), targets.begin(), targets.end());
    quorvex::test::Child fping(client.Command(args), dir / "fping.out");
    if (!fping.Error().empty()) {
        std::fprintf(stderr, "scale: %s\n", fping.Error().c_str());
        return 1;
    }
    const auto runFrom = Clock::now();
    SleepUntil(runFrom + Seconds(seconds));
    Row row{"fping", quorvex::bench::IcmpSocketKindsOf(fping.Pid()) + familySuffix, n};
    row.descriptors = quorvex::bench::Descriptors(fping.Pid());
    // Read here, not from wait4: a child's ru_maxrss includes the pages of this process it
    // shared until exec.
    row.peakRssKiB = quorvex::bench::PeakRssKiB(fping.Pid());
    const auto thread = quorvex::bench::BusiestThreadOf(fping.Pid());
    row.busiestCpuSeconds = thread.cpuSeconds;
    row.busiestWakeUps = thread.wakeUps;
    fping.Signal(SIGINT);
    fping.Wait();  // fping exits non-zero when any target missed a reply; the summary says
    row.seconds = std::chrono::duration<double>(Clock::now() - runFrom).count();
    row.cpuSeconds = fping.CpuSeconds();
    ReadFpingSummary(fping.Output(), &row);
    if (row.replies == 0) {
        // fping 5.1 keeps each sequence number for 10 s and gives up when 65536 are not
        // enough: past about 3000 targets at 2 requests per second. That is a result.
        const std::string output = fping.Output();
        if (output.empty()) {
            std::fprintf(stderr, "scale: fping did not run\n");
            return 1;
        }
        std::printf("%-8s %-9s %6zu gave up: %s", "fping", "-", n, output.c_str());
        return 0;
    }
    Print(row);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = quorvex::bench::ParseOptions(argc, argv,
                                                     {{"--targets", "100"},
                                                      {"--kind", "datagram"},
                                                      {"--family", "4"},
                                                      {"--seconds", "60"},
                                                      {"--fping", "yes"},
                                                      {"--history", "no"},
                                                      {"--header", "no"}},
                                                     "scale");
    if (!parsed) return 2;
    auto opt = *parsed;
    const std::size_t n = std::stoul(opt["--targets"]);
    const double seconds = std::stod(opt["--seconds"]);
    const auto kind = quorvex::bench::ParseSocketKind(opt["--kind"]);
    const int family = opt["--family"] == "6" ? 6 : opt["--family"] == "4" ? 4 : 0;
    if (n == 0 || seconds <= 0 || !kind || family == 0) {
        std::fprintf(stderr,
                     "scale: --targets and --seconds must be positive, --kind datagram or raw, "
                     "--family 4 or 6\n");
        return 2;
    }
    std::string limits;
    if (!quorvex::bench::EnoughDescriptorsFor(n, "scale", &limits)) return 3;
    const auto client = quorvex::bench::ClientNetwork::CreateOrSay(*kind, "scale");
    if (!client) return 1;
    if (opt["--header"] == "yes") PrintHeader();

    const auto targets = quorvex::bench::LoopbackTargetsOf(family, n);
    const std::string familySuffix = family == 6 ? "6" : "";
    quorvex::test::TempDir dir;
    dir.Write("config.ini", quorvex::bench::TargetListText(targets));
    if (const int status = RunManager(*client, dir / "config.ini", n, seconds, familySuffix))
        return status;
    if (opt["--history"] == "yes") MeasureHistories(n);
    // Beyond the usual soft limit of 1024, say what it took.
    if (quorvex::DescriptorsForSockets(n) > 1024)
        std::printf("#   open files: %s\n", limits.c_str());
    if (opt["--fping"] == "yes") return RunFping(*client, targets, dir, seconds, familySuffix);
    return 0;
}
