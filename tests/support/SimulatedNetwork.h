// A network, clocks and a name service of a test's own, for probes without root and without
// real time: time moves only in Advance, every request a probe sends is recorded, scripted hosts
// (EchoScript.h) answer after their delays of test time, and names resolve as the test says.
//
//   probe -> Transport().Send -> the host's script -> answers due at now + delay
//   Advance(span): every due event in time order (timer expiries, answers, lookup results), each
//   run on the calling thread
//
// Single-threaded: the probes' work runs inside Advance, on the test's thread; other threads may
// read the probes' published statistics and histories, and Now, meanwhile, as the views do.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "manager/DelayTimeMgr.h"
#include "manager/RunStart.h"
#include "probe/EchoTransport.h"
#include "probe/NameLookup.h"
#include "probe/ProbeClock.h"
#include "tests/support/EchoScript.h"

namespace quorvex::test {

class SimulatedNetwork final : public ProbeClock, public NameLookup {
public:
    // The address requests come from.
    static constexpr const char* kLocalAddress = "192.0.2.100";
    static constexpr const char* kLocalAddress6 = "2001:db8::100";

    // One request as it left a probe's transport.
    struct SentRequest {
        std::size_t transport;  // which transport, counted from 0 in the order they were made
        std::string to;
        TimePoint at;
        std::uint16_t identifier = 0;
        std::uint16_t sequenceNumber = 0;
    };

    SimulatedNetwork();
    ~SimulatedNetwork() override;
    SimulatedNetwork(const SimulatedNetwork&) = delete;
    SimulatedNetwork& operator=(const SimulatedNetwork&) = delete;

    TimePoint Now() const override { return now_.load(); }
    WallTime WallNow() const override;
    std::unique_ptr<ProbeTimer> MakeTimer() override;
    void Resolve(std::string name, Handler handler, Priority priority) override;

    // A transport into this network for one probe, delivering datagrams as a socket of `kind`
    // does (behind an IPv4 header on a raw IPv4 socket). Hosts may have IPv4 and IPv6 addresses;
    // to an IPv6 one, the answers of a script are the ICMPv6 messages of the same meaning. Probes,
    // timers and transports must go before the network.
    std::unique_ptr<EchoTransport> Transport(IcmpSocketKind kind = IcmpSocketKind::Datagram);

    // The host at `address` answers as `script` says; `secondAddress` is where answers marked
    // fromSecondAddress come from. An address without a host answers nothing.
    void AddHost(const std::string& address, Script script,
                 const std::string& secondAddress = "198.51.100.200");
    // Lookups of `name` answer with `addresses` (or, with none, fail with the getaddrinfo error
    // `error`, EAI_NONAME by default), `delay` after they were asked. Replaces what was set
    // before; a name never set fails with EAI_NONAME at once.
    void SetName(const std::string& name, std::vector<std::string> addresses, Duration delay = {},
                 int error = 0);
    void SetName(const std::string& name, const std::string& address, Duration delay = {},
                 int error = 0) {
        SetName(name, address.empty() ? std::vector<std::string>{} : std::vector{address}, delay,
                error);
    }
    // How often `name` was looked up so far.
    std::size_t LookupsOf(const std::string& name) const;
    // No route to `address`: connecting to it and sending to it fail with ENETUNREACH.
    void SetUnreachable(const std::string& address, bool unreachable = true);
    // A system without IPv6: transports have no IPv6 socket (EAFNOSUPPORT).
    void SetNoIpv6(bool none = true) { noIpv6_ = none; }

    // Moves time forward by `span`, running in time order whatever falls due.
    void Advance(Duration span);
    // Moves time forward until `condition` holds, in steps of `step`; false when `limit` of test
    // time passed first.
    bool AdvanceUntil(const std::function<bool()>& condition, Duration limit,
                      Duration step = std::chrono::milliseconds(1));

    const std::vector<SentRequest>& Sent() const { return sent_; }
    std::vector<SentRequest> SentTo(const std::string& address) const;

private:
    class SimTimer;
    class SimTransport;
    struct Host {
        Script script;
        std::string secondAddress;
        std::size_t seen = 0;
    };
    struct Name {
        std::vector<std::string> addresses;
        Duration delay{};
        int error = 0;
    };

    // Runs `work` at `when` (not before now); returns an id for Cancel.
    std::uint64_t Schedule(TimePoint when, std::function<void()> work);
    void Cancel(std::uint64_t id);
    void Send(SimTransport& from, std::span<const std::uint8_t> request,
              const boost::asio::ip::address& to);

    std::atomic<TimePoint> now_;  // atomic: a view reads it on its own thread
    std::uint64_t nextId_ = 1;
    // Due events by time, then by the order they were scheduled.
    std::map<std::pair<TimePoint, std::uint64_t>, std::function<void()>> events_;
    std::map<std::uint64_t, TimePoint> due_;  // id -> when, for Cancel
    std::map<std::string, Host> hosts_;
    std::map<std::string, Name> names_;
    std::map<std::string, std::size_t> lookups_;
    std::map<std::string, bool> unreachable_;
    std::vector<SentRequest> sent_;
    std::size_t transports_ = 0;
    std::uint16_t nextIdentifier_ = 0x4000;
    bool noIpv6_ = false;
};

// A probe manager whose probes run on `network`: one transport of `kind` per text. The network
// must outlive it.
std::unique_ptr<DelayTimeMgr> SimulatedManager(SimulatedNetwork& network,
                                               std::vector<std::string> texts,
                                               IcmpSocketKind kind = IcmpSocketKind::Datagram);

// A run whose probes are on `network`, for a view that starts it (the window's start-up).
class SimulatedRun final : public RunStart {
public:
    SimulatedRun(SimulatedNetwork& network, std::vector<std::string> texts)
        : network_(network), texts_(std::move(texts)) {}
    // Builds and starts the manager; `failure`, when set, is the outcome instead.
    Outcome Start() override;
    std::optional<StartupError> failure;
    // The manager once started.
    DelayTimeMgr* Manager() const { return manager_.get(); }

private:
    SimulatedNetwork& network_;
    std::vector<std::string> texts_;
    std::unique_ptr<DelayTimeMgr> manager_;
};

}  // namespace quorvex::test
