// The one probe manager: owns the I/O service, one probe per target line and the worker thread.
//
//   GetInstance (UI thread) -> the run's targets with their sockets open (ProbeTargets.h) -> one
//   DelayTimeProbe per target -> Start: the worker thread runs the I/O service, and with it
//   every lookup result and every completion of every probe -> Stop: the I/O service stops, the
//   worker joins.
//
// The probe list is complete before Start and never changes, so the UI thread walks it and reads
// the probes' statistics without a lock while the worker runs.
#pragma once

#include <atomic>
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
#include "probe/HostLookup.h"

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

    // What GetInstance builds its manager from.
    using TargetSource = std::function<ProbeTargets()>;

    // The process's manager, built on the first call from the instance source (by default
    // config.ini of the working directory). A construction that throws leaves no manager; the
    // next call tries again from the start.
    static DelayTimeMgr& GetInstance();
    // Replaces the instance source; the program hands over the sockets it opened before anything
    // else loaded. Takes effect at the next construction by GetInstance.
    static void SetInstanceSource(TargetSource source);
    // The process's manager once GetInstance has built it, else nullptr; any thread (the
    // metrics endpoint asks from its own).
    static const DelayTimeMgr* Existing();

    // One probe per target, in order, each on its socket. Nothing is sent before Start. Throws
    // boost::system::system_error when a socket cannot join the I/O service.
    explicit DelayTimeMgr(ProbeTargets targets);
    // Reads `targetList` and opens the sockets first (OpenProbeTargets), which may throw.
    explicit DelayTimeMgr(const std::filesystem::path& targetList = kTargetListFile);
    // Stops the worker if it still runs, then destroys the probes before the I/O service.
    ~DelayTimeMgr();
    DelayTimeMgr(const DelayTimeMgr&) = delete;
    DelayTimeMgr& operator=(const DelayTimeMgr&) = delete;

    // Starts the probes and the worker thread; does nothing when it was started before.
    void Start();
    // Stops the I/O service and joins the worker; returns at once when nothing was started.
    void Stop();

    // The kind of socket every probe uses.
    IcmpSocketKind SocketKind() const { return socketKind; }

private:
    friend struct DelayTimeMgrTestPeer;

    void Run();
    static std::vector<std::unique_ptr<DelayTimeProbe>> BuildProbes(boost::asio::io_context& io,
                                                                    HostLookup& lookup,
                                                                    ProbeTargets& targets);
    static TargetSource& InstanceSource();

    boost::asio::io_context ioService;
    // Keeps run() blocked while no probe has work (an empty list, names still looked up), so
    // the worker sleeps instead of spinning until Stop.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning;
    HostLookup hostLookup;
    const IcmpSocketKind socketKind;

public:
    // One probe per target line, in file order; row i of the window belongs to entry i. Declared
    // after the I/O service and the lookups so the probes go first.
    const std::vector<std::unique_ptr<DelayTimeProbe>> probes;

private:
    std::atomic<bool> running{false};
    bool started = false;  // the probes were started (once, by the first Start)
    std::unique_ptr<std::thread> workerThread;
};

}  // namespace quorvex
