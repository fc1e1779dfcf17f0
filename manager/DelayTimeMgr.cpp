#include "manager/DelayTimeMgr.h"

#include <algorithm>
#include <stdexcept>

namespace quorvex {

namespace {

// GetInstance's manager, published for other threads once it is complete.
std::atomic<const DelayTimeMgr*> existing{nullptr};

}  // namespace

DelayTimeMgr& DelayTimeMgr::GetInstance() {
    // Destroyed at normal process exit, after the application has stopped the worker.
    static std::unique_ptr<DelayTimeMgr> instance;
    if (!instance) {
        instance = std::make_unique<DelayTimeMgr>(InstanceSource()());
        existing.store(instance.get(), std::memory_order_release);
    }
    return *instance;
}

const DelayTimeMgr* DelayTimeMgr::Existing() { return existing.load(std::memory_order_acquire); }

DelayTimeMgr::TargetSource& DelayTimeMgr::InstanceSource() {
    static TargetSource source = [] { return OpenProbeTargets(kTargetListFile); };
    return source;
}

void DelayTimeMgr::SetInstanceSource(TargetSource source) { InstanceSource() = std::move(source); }

DelayTimeMgr::DelayTimeMgr(const std::filesystem::path& targetList)
    : DelayTimeMgr(OpenProbeTargets(targetList)) {}

DelayTimeMgr::DelayTimeMgr(ProbeTargets targets)
    : keepRunning(boost::asio::make_work_guard(ioService)),
      hostLookup(ioService),
      socketKind(targets.kind),
      probes(BuildProbes(ioService, hostLookup, targets)) {}

std::vector<std::unique_ptr<DelayTimeProbe>> DelayTimeMgr::BuildProbes(boost::asio::io_context& io,
                                                                       HostLookup& lookup,
                                                                       ProbeTargets& targets) {
    // Should a probe throw, the ones built so far die with this vector, while `io` still exists;
    // the sockets not yet taken over close with `targets`.
    if (targets.sockets.size() != targets.texts.size())
        throw std::invalid_argument("DelayTimeMgr: one socket per target is needed");
    std::vector<std::unique_ptr<DelayTimeProbe>> built;
    built.reserve(targets.texts.size());
    for (std::size_t i = 0; i < targets.texts.size(); ++i)
        built.push_back(std::make_unique<DelayTimeProbe>(
            io, std::move(targets.texts[i]), targets.kind, std::move(targets.sockets[i]), lookup));
    return built;
}

DelayTimeProbe::Clock::duration DelayTimeMgr::FirstRequestDelay(std::size_t index,
                                                                std::size_t count) {
    using Duration = DelayTimeProbe::Clock::duration;
    if (count == 0) return Duration::zero();
    const Duration fitting = Duration(kFirstRequestSpread) / static_cast<Duration::rep>(count);
    return std::min<Duration>(kFirstRequestSpacing, fitting) * static_cast<Duration::rep>(index);
}

DelayTimeMgr::~DelayTimeMgr() {
    Stop();
    const DelayTimeMgr* self = this;
    existing.compare_exchange_strong(self, nullptr);
}

void DelayTimeMgr::Start() {
    if (running || workerThread) return;
    if (!started) {
        started = true;
        for (std::size_t i = 0; i < probes.size(); ++i)
            probes[i]->Start(FirstRequestDelay(i, probes.size()));
    }
    running = true;
    workerThread = std::make_unique<std::thread>([this] { Run(); });
}

void DelayTimeMgr::Stop() {
    if (!running && !workerThread) return;
    running = false;
    ioService.stop();
    if (workerThread) {
        workerThread->join();
        workerThread.reset();
    }
}

void DelayTimeMgr::Run() {
    while (running) {
        try {
            ioService.run();
        } catch (...) {
            // A handler threw: drop it and run again; the I/O service was not stopped, so the
            // other probes carry on.
        }
    }
}

}  // namespace quorvex
