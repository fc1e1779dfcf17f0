// The terminal view's cost per refresh: RunTerminalView over a probe manager with N loopback
// targets, their sockets opened in a client namespace on the kind asked for (ClientNetwork.h),
// writing into a pipe that a thread of this program drains, the probes running. One
// run of --seconds and one of a single refresh; their difference, divided by the refreshes
// between them, is what one refresh costs the view's thread (CPU time, heap allocations, bytes
// written), setting up the table and the final table left out. --warmup lets the probes run that
// long first, so their histories hold what a long run's do: 60 s fill the minute of the recent
// loss and the strip, 600 s the whole ring of exchanges.
//
// Usage: text_refresh --rows N [--kind datagram|raw] [--seconds S] [--warmup S]
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "bench/BenchTargets.h"
#include "bench/ClientNetwork.h"
#include "bench/Options.h"
#include "bench/ProcessStats.h"
#include "manager/DelayTimeMgr.h"
#include "tests/support/TempDir.h"
#include "text/TerminalView.h"

namespace {

// Heap allocations made on the view's thread, counted while tCounting is set there.
std::atomic<long> gAllocations{0};
thread_local bool tCounting = false;

struct Run {
    double cpuSeconds = 0;
    long allocations = 0;
    long bytes = 0;
    int status = 0;
};

Run RunView(const quorvex::DelayTimeMgr& manager, std::chrono::milliseconds duration) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    std::atomic<long> bytes{0};
    std::thread drain([&] {
        static char buffer[1 << 16];
        ssize_t got;
        while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) bytes += got;
    });
    Run run;
    std::thread view([&] {
        const long allocationsBefore = gAllocations.load();
        const double before = quorvex::bench::ThreadCpuSeconds();
        tCounting = true;
        run.status = quorvex::RunTerminalView(manager, {ends[1], duration});
        tCounting = false;
        run.cpuSeconds = quorvex::bench::ThreadCpuSeconds() - before;
        run.allocations = gAllocations.load() - allocationsBefore;
    });
    view.join();
    ::close(ends[1]);
    drain.join();
    ::close(ends[0]);
    run.bytes = bytes.load();
    return run;
}

}  // namespace

void* operator new(std::size_t size) {
    if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(std::max<std::size_t>(size, 1))) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    const auto parsed = quorvex::bench::ParseOptions(
        argc, argv,
        {{"--rows", "10000"}, {"--kind", "datagram"}, {"--seconds", "11"}, {"--warmup", "0"}},
        "text_refresh");
    if (!parsed) return 2;
    auto opt = *parsed;
    const std::size_t rows = std::stoul(opt["--rows"]);
    const int seconds = std::max(2, std::stoi(opt["--seconds"]));
    const int warmup = std::max(0, std::stoi(opt["--warmup"]));
    const auto kind = quorvex::bench::ParseSocketKind(opt["--kind"]);
    if (!kind) {
        std::fprintf(stderr, "text_refresh: --kind datagram or raw\n");
        return 2;
    }
    if (!quorvex::bench::EnoughDescriptorsFor(rows, "text_refresh")) return 3;
    const auto client = quorvex::bench::ClientNetwork::CreateOrSay(*kind, "text_refresh");
    if (!client) return 1;

    quorvex::test::TempDir dir;
    dir.Write("config.ini",
              quorvex::bench::TargetListText(quorvex::bench::LoopbackTargets(rows, 4)));
    quorvex::ProbeTargets targets;
    client->Run([&] { targets = quorvex::OpenProbeTargets(dir / "config.ini"); });
    quorvex::DelayTimeMgr manager(std::move(targets));
    if (const std::string mismatch = client->KindMismatch(manager.SocketKind());
        !mismatch.empty()) {
        std::fprintf(stderr, "text_refresh: %s\n", mismatch.c_str());
        return 1;
    }
    manager.Start();
    std::this_thread::sleep_for(std::chrono::seconds(warmup));
    // Refreshes come at 1 s, 2 s, ...; the runs end half a second after their last one.
    const Run one = RunView(manager, std::chrono::milliseconds(1500));
    const Run many = RunView(manager, std::chrono::milliseconds(seconds * 1000 + 500));
    manager.Stop();

    const int refreshes = seconds - 1;
    std::printf(
        "terminal view into a pipe, %s sockets, %zu rows, %d refreshes measured after %d s\n",
        opt["--kind"].c_str(), rows, refreshes, warmup);
    // Over a few small refreshes the difference is within the runs' noise, and can come out
    // below zero; such a figure is no cost.
    const double cpuMs = (many.cpuSeconds - one.cpuSeconds) * 1000 / refreshes;
    char cpu[64];
    if (cpuMs >= 0)
        std::snprintf(cpu, sizeof cpu, "%.2f ms CPU", cpuMs);
    else
        std::snprintf(cpu, sizeof cpu, "CPU below this run's noise");
    std::printf("  per refresh: %s, %.1f heap allocations, %.0f KiB written\n", cpu,
                static_cast<double>(many.allocations - one.allocations) / refreshes,
                static_cast<double>(many.bytes - one.bytes) / refreshes / 1024);
    std::printf(
        "  a run of one refresh (setup, refresh, final table): %.2f ms CPU, %ld "
        "allocations\n",
        one.cpuSeconds * 1000, one.allocations);
    return 0;
}
