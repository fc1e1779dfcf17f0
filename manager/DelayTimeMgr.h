// The probe manager: owns the I/O service, one probe per target line and the worker thread.
//
//   the program's main: the run's targets with their sockets open (ProbeTargets.h) -> this
//   manager, one DelayTimeProbe per target -> handed to the view -> Start: the worker thread runs
//   the I/O service, and with it every lookup result and every completion of every probe ->
//   Stop: the I/O service stops, the worker joins.
//
// The probe list is complete before Start and never changes, so other threads walk it and read
// the probes' statistics without a lock while the worker runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "manager/ProbeTargets.h"
#include "manager/TargetList.h"
#include "probe/Asio.h"
#include "probe/DelayTimeProbe.h"
#include "probe/EchoTransport.h"
#include "probe/HostLookup.h"
#include "probe/ProbeClock.h"

namespace quorvex {

class DelayTimeMgr {
public:
    // Probes start one after another, kFirstRequestSpacing apart, and a list too long for that to
    // fit into kFirstRequestSpread closer together. A long list then does not send its requests,
    // and get their replies, in one burst every cycle that outlasts the pause (at 10 000 targets
    // that stretched every cycle); a short one starts nearly at once, so the worker handles
    // neighbouring probes together while the kernel's socket tables are in the cache (a thousand
    // probes started 500 us apart doubled the kernel's time per exchange on raw sockets). The
    // first reply of a probe is never recorded, so the figures keep their meaning.
    static constexpr auto kFirstRequestSpacing = std::chrono::microseconds(50);
    static constexpr auto kFirstRequestSpread = DelayTimeProbe::kPauseAfterReply;
    // When probe `index` of `count` starts, counted from Start.
    static DelayTimeProbe::Clock::duration FirstRequestDelay(std::size_t index, std::size_t count);

    // What the probes run on besides their target texts.
    struct ProbeParts {
        // Makes the transport of probe `index` (one per target), on the manager's I/O service.
        std::function<std::unique_ptr<EchoTransport>(boost::asio::io_context&, std::size_t index)>
            transport;
        IcmpSocketKind kind = IcmpSocketKind::Datagram;  // of every transport
        // Both outlive the manager; by default the system's clocks on the manager's I/O service,
        // and getaddrinfo() on lookup threads of the manager's own.
        ProbeClock* clock = nullptr;
        NameLookup* lookup = nullptr;
    };

    // The process's manager: the one the program built and handed to its view (where a process
    // builds several, as tests do, the one built while no other was the instance). Throws
    // std::logic_error when there is none.
    static DelayTimeMgr& GetInstance();

    // One probe per target, in order, each on its open socket. Nothing is sent before Start.
    // Throws StartupError when a socket cannot join the I/O service.
    explicit DelayTimeMgr(ProbeTargets targets);
    // Reads `targetList` and opens the sockets first (OpenProbeTargets): tools and tests.
    explicit DelayTimeMgr(const std::filesystem::path& targetList);
    // One probe per text in `texts`, on the parts given.
    DelayTimeMgr(std::vector<std::string> texts, ProbeParts parts);
    // Stops the worker if it still runs, then destroys the probes before the I/O service.
    ~DelayTimeMgr();
    DelayTimeMgr(const DelayTimeMgr&) = delete;
    DelayTimeMgr& operator=(const DelayTimeMgr&) = delete;

    // Starts the probes and the worker thread. Once: later calls, and a call after Stop, do
    // nothing. Throws StartupError when the worker thread cannot start.
    void Start();
    // Stops the I/O service and joins the worker; returns at once when nothing runs.
    void Stop();
    // The worker thread runs: started and not stopped.
    bool Running() const { return workerThread != nullptr; }

    // The kind of socket every probe uses.
    IcmpSocketKind SocketKind() const { return socketKind_; }
    // The clock the probes run on, which dates their histories; any thread.
    const ProbeClock& Clock() const { return clock_; }

private:
    friend struct DelayTimeMgrTestPeer;

    void Run();
    std::vector<std::unique_ptr<DelayTimeProbe>> BuildProbes(std::vector<std::string>& texts,
                                                             ProbeParts& parts);

    boost::asio::io_context ioService;
    // Keeps run() blocked while no probe has work (an empty list, names still looked up), so
    // the worker sleeps instead of spinning until Stop.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning_;
    std::unique_ptr<ProbeClock> ownClock_;   // when none is given
    std::unique_ptr<NameLookup> ownLookup_;  // when none is given
    ProbeClock& clock_;
    NameLookup& lookup_;
    const IcmpSocketKind socketKind_;

public:
    // One probe per target line, in file order; row i of a view belongs to entry i. Declared
    // after the I/O service, the clock and the lookups so the probes go first.
    const std::vector<std::unique_ptr<DelayTimeProbe>> probes;

private:
    std::atomic<bool> running{false};
    bool started_ = false;  // Start ran; it runs once
    std::unique_ptr<std::thread> workerThread;
};

}  // namespace quorvex
