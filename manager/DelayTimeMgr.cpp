/*
 * Builds the probe manager and runs its worker thread. Both public constructors end in the one
 * that takes texts and ProbeParts: it uses the clock and lookup it is given or makes its own,
 * builds one probe per text through the parts' transport factory, and registers itself as the
 * instance when none is registered. Start gives each probe a staggered first-request delay and
 * launches a worker that runs the I/O service until Stop. The destructor stops the worker and
 * unregisters the manager.
 */
#include "manager/DelayTimeMgr.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "manager/StartupError.h"
#include "probe/IcmpTransport.h"

namespace quorvex {

namespace {

// What GetInstance returns: a manager built while there was none, until it goes.
std::atomic<DelayTimeMgr*> instance{nullptr};

// Transports over the sockets the program opened, taken over in order.
DelayTimeMgr::ProbeParts SocketParts(ProbeTargets& targets) {
    // Probe i takes socket pair i, so the counts must match before anything is moved.
    if (targets.sockets.size() != targets.texts.size())
        throw std::invalid_argument("DelayTimeMgr: one socket per target is needed");
    // The sockets move into a shared vector so that the copyable std::function can hold them; each
    // call moves that index's v4 and v6 sockets out into a new transport.
    auto sockets = std::make_shared<std::vector<ProbeTargets::Sockets>>(std::move(targets.sockets));
    DelayTimeMgr::ProbeParts parts;
    parts.kind = targets.kind;
    parts.transport = [sockets, kind = targets.kind](boost::asio::io_context& io,
                                                     std::size_t index) {
        ProbeTargets::Sockets& own = (*sockets)[index];
        return std::make_unique<IcmpTransport>(io, kind, std::move(own.v4), std::move(own.v6));
    };
    return parts;
}

}  // namespace

DelayTimeMgr& DelayTimeMgr::GetInstance() {
    DelayTimeMgr* const manager = instance.load(std::memory_order_acquire);
    if (!manager) throw std::logic_error("no probe manager was built");
    return *manager;
}

// A boost system_error thrown while the delegated constructor builds the probes becomes a
// StartupError, so callers handle one error type for a failed start.
DelayTimeMgr::DelayTimeMgr(ProbeTargets targets) try
    : DelayTimeMgr(std::move(targets.texts), SocketParts(targets)) {
} catch (const boost::system::system_error& error) {
    throw StartupError(StartupError::Cause::NetworkIo, error.code(), "probe sockets");
}

DelayTimeMgr::DelayTimeMgr(const std::filesystem::path& targetList)
    : DelayTimeMgr(OpenProbeTargets(targetList)) {}

// Members are initialized in declaration order, so ownClock_ and ownLookup_ exist before clock_
// and lookup_ bind to them, and probes are built last, on top of all of them.
DelayTimeMgr::DelayTimeMgr(std::vector<std::string> texts, ProbeParts parts)
    : keepRunning_(boost::asio::make_work_guard(ioService)),
      ownClock_(parts.clock ? nullptr : std::make_unique<AsioProbeClock>(ioService)),
      ownLookup_(parts.lookup ? nullptr : std::make_unique<HostLookup>(ioService)),
      clock_(parts.clock ? *parts.clock : *ownClock_),
      lookup_(parts.lookup ? *parts.lookup : *ownLookup_),
      socketKind_(parts.kind),
      probes(BuildProbes(texts, parts)) {
    // This manager becomes the instance only while none is registered; a second manager built
    // meanwhile stays out of GetInstance.
    DelayTimeMgr* none = nullptr;
    instance.compare_exchange_strong(none, this, std::memory_order_acq_rel);
}

std::vector<std::unique_ptr<DelayTimeProbe>> DelayTimeMgr::BuildProbes(
    std::vector<std::string>& texts, ProbeParts& parts) {
    // Should a probe throw, the ones built so far die with this vector, while the I/O service
    // still exists.
    std::vector<std::unique_ptr<DelayTimeProbe>> built;
    built.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        built.push_back(std::make_unique<DelayTimeProbe>(
            std::move(texts[i]), parts.transport(ioService, i), clock_, lookup_));
    return built;
}

DelayTimeProbe::Clock::duration DelayTimeMgr::FirstRequestDelay(std::size_t index,
                                                                std::size_t count) {
    using Duration = DelayTimeProbe::Clock::duration;
    // With no probes there is nothing to spread, and returning zero avoids a division by zero.
    if (count == 0) return Duration::zero();
    // The step is 50 us, or spread/count when that is smaller. With 10 targets, probe 3 starts at
    // 150 us; once count exceeds spread/50 us, the step shrinks so the last probe still starts
    // within the spread.
    const Duration fitting = Duration(kFirstRequestSpread) / static_cast<Duration::rep>(count);
    return std::min<Duration>(kFirstRequestSpacing, fitting) * static_cast<Duration::rep>(index);
}

DelayTimeMgr::~DelayTimeMgr() {
    Stop();
    DelayTimeMgr* self = this;
    // The instance is cleared only if it is this manager, so another registered manager stays in
    // place.
    instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void DelayTimeMgr::Start() {
    if (started_) return;
    started_ = true;
    for (std::size_t i = 0; i < probes.size(); ++i)
        probes[i]->Start(FirstRequestDelay(i, probes.size()));
    running = true;
    try {
        workerThread = std::make_unique<std::thread>([this] { Run(); });
    } catch (const std::system_error& error) {
        // Clearing running lets a later Stop return at once, because no worker thread exists.
        running = false;
        throw StartupError(
            StartupError::Cause::WorkerThread,
            boost::system::error_code(error.code().value(), boost::system::system_category()),
            "worker thread");
    }
}

void DelayTimeMgr::Stop() {
    if (!running && !workerThread) return;
    // Clearing running before stopping the service makes Run's loop end when run() returns,
    // instead of calling run() again.
    running = false;
    ioService.stop();
    if (workerThread) {
        workerThread->join();
        workerThread.reset();
    }
}

void DelayTimeMgr::Run() {
    // run() returns only after stop() or after a handler throws, because the work guard keeps it
    // blocked while idle.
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
