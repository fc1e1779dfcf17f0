// What one scrape of /metrics costs with N targets: a probe manager over N loopback targets on
// the socket kind asked for (in a client namespace, ClientNetwork.h), the endpoint serving it as
// the program does (MetricsServer over SnapshotOf), and one HTTP client on loopback scraping it
// one request after the other while the probes run. Prints the bytes of one exposition, the
// time from request to the last byte of the response, the endpoint thread's CPU time per scrape
// (from /proc/self/task/<tid>/schedstat) and, of that, the time to read the probes.
//
// Usage: metrics_scrape [--targets N] [--kind datagram|raw] [--scrapes K] [--header yes|no]
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTargets.h"
#include "bench/ClientNetwork.h"
#include "bench/Options.h"
#include "bench/Spread.h"
#include "manager/DelayTimeMgr.h"
#include "manager/ProbeTargets.h"
#include "metrics/ManagerSnapshot.h"
#include "metrics/MetricsServer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The time a thread of this process has run, in ms (the kernel's own account, to the ns).
double ThreadRunMs(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = quorvex::bench::ParseOptions(
        argc, argv,
        {{"--targets", "10000"}, {"--kind", "datagram"}, {"--scrapes", "50"}, {"--header", "yes"}},
        "metrics_scrape");
    if (!parsed) return 2;
    auto opt = *parsed;
    const std::size_t targets = std::stoul(opt["--targets"]);
    const int scrapes = std::max(1, std::stoi(opt["--scrapes"]));
    const auto kind = quorvex::bench::ParseSocketKind(opt["--kind"]);
    if (!kind) {
        std::fprintf(stderr, "metrics_scrape: --kind datagram or raw\n");
        return 2;
    }
    if (!quorvex::bench::EnoughDescriptorsFor(targets, "metrics_scrape")) return 3;
    const auto client = quorvex::bench::ClientNetwork::CreateOrSay(*kind, "metrics_scrape");
    if (!client) return 1;

    quorvex::test::TempDir dir;
    dir.Write("config.ini",
              quorvex::bench::TargetListText(quorvex::bench::LoopbackTargets(targets, 5)));
    std::unique_ptr<quorvex::DelayTimeMgr> manager;
    client->Run([&] {
        manager =
            std::make_unique<quorvex::DelayTimeMgr>(quorvex::OpenProbeTargets(dir / "config.ini"));
    });
    if (const std::string wrong = client->KindMismatch(manager->SocketKind()); !wrong.empty()) {
        std::fprintf(stderr, "metrics_scrape: %s\n", wrong.c_str());
        return 1;
    }
    client->Run([&] { manager->Start(); });
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every probe has replies

    // The endpoint as the program builds it; the source also notes its thread and its time.
    std::atomic<long> serverTid{0};
    std::vector<double> snapshotMs;
    quorvex::MetricsServer server(
        {boost::asio::ip::make_address("127.0.0.1"), 0}, [&]() -> quorvex::MetricsSnapshot {
            serverTid = static_cast<long>(::syscall(SYS_gettid));
            const auto from = Clock::now();
            quorvex::MetricsSnapshot snapshot = quorvex::SnapshotOf(*manager);
            snapshotMs.push_back(MsSince(from));
            return snapshot;
        });
    quorvex::test::HttpClient http(server.LocalEndpoint());
    const auto warmUp = http.Get("/metrics");  // the first scrape finds the thread
    snapshotMs.clear();
    const std::size_t bytes = warmUp.body().size();

    std::vector<double> wallMs;
    const double runFrom = ThreadRunMs(serverTid);
    int failed = 0;
    for (int i = 0; i < scrapes; ++i) {
        const auto from = Clock::now();
        const auto response = http.Get("/metrics");
        wallMs.push_back(MsSince(from));
        if (response.result_int() != 200 || response.body().size() < bytes / 2) ++failed;
    }
    const double serverMs = (ThreadRunMs(serverTid) - runFrom) / scrapes;
    client->Run([&] { manager->Stop(); });

    std::uint64_t lost = 0;
    for (const auto& probe : manager->probes) lost += probe->Statistics().lostCount;
    const quorvex::bench::Spread wall = quorvex::bench::SpreadOf(wallMs),
                                 snapshot = quorvex::bench::SpreadOf(snapshotMs);
    if (opt["--header"] == "yes")
        std::printf("%-9s %7s %8s %11s %10s %10s %14s %13s %6s\n", "kind", "targets", "scrapes",
                    "bytes", "wall med", "wall p95", "server CPU ms", "snapshot med", "lost");
    std::printf("%-9s %7zu %8d %11zu %10.2f %10.2f %14.2f %13.2f %6llu\n",
                std::string(quorvex::SocketKindName(manager->SocketKind())).c_str(),
                manager->probes.size(), scrapes, bytes, wall.median, wall.p95, serverMs,
                snapshot.median, static_cast<unsigned long long>(lost));
    if (failed > 0) {
        std::fprintf(stderr, "metrics_scrape: %d scrapes failed or came back short\n", failed);
        return 1;
    }
    return 0;
}
