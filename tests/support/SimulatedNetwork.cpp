/*
 * Runs probes against a simulated network in test time. Transports record each echo request, find
 * the scripted host by the bare target address, wrap the request in an IP header for the script's
 * answers to quote, and schedule those answers as events. Timers, name lookups and answers all go
 * through Schedule into one ordered event map. Only Advance runs them, on the caller's thread,
 * after setting the clock to each event's time. Answers hold a weak handle to their transport, so
 * a transport destroyed before its answer is due receives nothing.
 */
#include "tests/support/SimulatedNetwork.h"

#include <netdb.h>

#include <algorithm>
#include <cstring>

#include "probe/IcmpHeader.h"

namespace quorvex::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// An IPv6 header (RFC 8200) of 40 bytes for an ICMPv6 datagram from `from` to `to` carrying
// `payload` bytes, as an ICMPv6 error quotes it.
Bytes Ipv6Header(const boost::asio::ip::address_v6& from, const boost::asio::ip::address_v6& to,
                 std::size_t payload) {
    // The payload length goes big-endian into bytes 4 and 5, so 300 bytes of ICMPv6 give 0x01,
    // 0x2C. Eight fixed bytes plus two 16-byte addresses make 40.
    Bytes header = {
        0x60, 0, 0, 0, static_cast<std::uint8_t>(payload >> 8), static_cast<std::uint8_t>(payload),
        58,   64};
    const auto source = from.to_bytes();
    const auto destination = to.to_bytes();
    header.insert(header.end(), source.begin(), source.end());
    header.insert(header.end(), destination.begin(), destination.end());
    return header;
}

// An IPv4 header (RFC 791) of 20 bytes for an ICMP datagram from `from` to `to` carrying
// `payload` bytes. Its checksum stays 0: nothing on this path checks it.
Bytes Ipv4Header(const boost::asio::ip::address_v4& from, const boost::asio::ip::address_v4& to,
                 std::size_t payload) {
    const std::size_t total = 20 + payload;
    // The total length counts this header too: an ICMP message of 64 bytes gives 84, stored
    // big-endian in bytes 2 and 3. Twelve fixed bytes plus two 4-byte addresses make 20.
    Bytes header = {0x45,
                    0,
                    static_cast<std::uint8_t>(total >> 8),
                    static_cast<std::uint8_t>(total),
                    0,
                    0,
                    0,
                    0,
                    64,
                    1,
                    0,
                    0};
    const auto source = from.to_bytes();
    const auto destination = to.to_bytes();
    header.insert(header.end(), source.begin(), source.end());
    header.insert(header.end(), destination.begin(), destination.end());
    return header;
}

}  // namespace

class SimulatedNetwork::SimTimer final : public ProbeTimer {
public:
    explicit SimTimer(SimulatedNetwork& network) : network_(network) {}
    // Cancelling here keeps a scheduled expiry, which captures this, from running after the timer
    // is gone.
    ~SimTimer() override { Cancel(); }

    void Wait(Duration delay, std::function<void()> expired) override {
        // Only one wait is pending at a time; a new Wait drops the old one.
        Cancel();
        pending_ = network_.Schedule(network_.Now() + delay, [this, expired = std::move(expired)] {
            // This is cleared before expired runs, because clearing it afterwards would forget a
            // wait that expired itself starts.
            pending_ = 0;
            expired();
        });
    }

    void Cancel() override {
        if (pending_ != 0) network_.Cancel(pending_);
        pending_ = 0;
    }

private:
    SimulatedNetwork& network_;
    std::uint64_t pending_ = 0;  // the event of the pending wait, or 0
};

class SimulatedNetwork::SimTransport final : public EchoTransport {
public:
    SimTransport(SimulatedNetwork& network, IcmpSocketKind kind, std::size_t index,
                 std::uint16_t identifier)
        : network_(network), kind_(kind), index_(index), identifier_(identifier) {}

    IcmpSocketKind Kind() const override { return kind_; }
    std::uint16_t Identifier() const override { return identifier_; }

    int ConnectTo(const boost::asio::ip::address& target) override {
        if (target.is_v6() && network_.noIpv6_) return EAFNOSUPPORT;
        // operator[] adds false for an address never set, which counts as reachable. The key is
        // boost's spelling of the target, so SetUnreachable must use the same spelling.
        return network_.unreachable_[target.to_string()] ? ENETUNREACH : 0;
    }

    int Send(std::span<const std::uint8_t> request,
             const boost::asio::ip::address& target) override {
        if (target.is_v6() && network_.noIpv6_) return EAFNOSUPPORT;
        if (network_.unreachable_[target.to_string()]) return ENETUNREACH;
        network_.Send(*this, request, target);
        return 0;
    }

    void StartReceiving(Receiver receiver, ProblemReceiver) override {
        receiver_ = std::move(receiver);
    }

    // Delivers `icmp` from `sender` now, as this transport's kind of socket would. Before the
    // probe receives, nothing is delivered: a probe that does not probe yet has no request a
    // datagram could answer.
    void Deliver(const Bytes& icmp, const boost::asio::ip::address& sender) {
        if (!receiver_) return;
        Bytes datagram;
        // Only a raw IPv4 socket gets an IPv4 header in front, from the sender to the local
        // address; other kinds get the bare ICMP message.
        if (kind_ == IcmpSocketKind::Raw && sender.is_v4())
            datagram = Ipv4Header(sender.to_v4(), boost::asio::ip::make_address_v4(kLocalAddress),
                                  icmp.size());
        datagram.insert(datagram.end(), icmp.begin(), icmp.end());
        receiver_(datagram, sender, network_.Now());
    }

    std::size_t Index() const { return index_; }
    // Lets an answer due after this transport is gone find that out.
    std::weak_ptr<SimTransport*> Handle() { return self_; }

private:
    SimulatedNetwork& network_;
    const IcmpSocketKind kind_;
    const std::size_t index_;
    const std::uint16_t identifier_;
    Receiver receiver_;
    // This is destroyed with the transport, which expires every weak_ptr that Handle gave out.
    std::shared_ptr<SimTransport*> self_ = std::make_shared<SimTransport*>(this);
};

// Test time starts 1000 hours after TimePoint's epoch, and WallNow subtracts that same point.
SimulatedNetwork::SimulatedNetwork() : now_(TimePoint(std::chrono::hours(1000))) {}

SimulatedNetwork::~SimulatedNetwork() = default;

ProbeClock::WallTime SimulatedNetwork::WallNow() const {
    // 2026-12-13T00:00:00Z, when the test clock starts.
    const WallTime start{std::chrono::seconds(1'797'120'000)};
    // The elapsed test time is added to a fixed wall instant, so after Advance of 90 s the wall
    // clock reads 90 s past its start.
    return start + std::chrono::duration_cast<WallTime::duration>(
                       Now() - TimePoint(std::chrono::hours(1000)));
}

std::unique_ptr<ProbeTimer> SimulatedNetwork::MakeTimer() {
    return std::make_unique<SimTimer>(*this);
}

std::unique_ptr<EchoTransport> SimulatedNetwork::Transport(IcmpSocketKind kind) {
    // Indexes count from 0 in creation order. Identifiers count up by one per transport and wrap
    // as uint16.
    return std::make_unique<SimTransport>(*this, kind, transports_++, nextIdentifier_++);
}

void SimulatedNetwork::AddHost(const std::string& address, Script script,
                               const std::string& secondAddress) {
    // By the address's own spelling, so that any spelling of it finds the host.
    const auto parsed = boost::asio::ip::make_address(address);
    std::string second = secondAddress;
    // The default second address is IPv4, but answers to an IPv6 request build their sender with
    // to_v6(), so an IPv6 host gets an IPv6 one. Only that default is swapped.
    if (parsed.is_v6() && second == "198.51.100.200") second = "2001:db8::200";
    // Adding the host again resets its request count to 0.
    hosts_[parsed.to_string()] = Host{std::move(script), second, 0};
}

void SimulatedNetwork::SetName(const std::string& name, std::vector<std::string> addresses,
                               Duration delay, int error) {
    // With no addresses and error 0 the lookup fails with EAI_NONAME. With addresses and a nonzero
    // error it fails with that error, because Resolve passes addresses only when error is 0.
    const int failure = addresses.empty() && error == 0 ? EAI_NONAME : error;
    names_[name] = Name{std::move(addresses), delay, failure};
}

std::size_t SimulatedNetwork::LookupsOf(const std::string& name) const {
    const auto found = lookups_.find(name);
    return found == lookups_.end() ? 0 : found->second;
}

void SimulatedNetwork::SetUnreachable(const std::string& address, bool unreachable) {
    unreachable_[address] = unreachable;
}

void SimulatedNetwork::Resolve(std::string name, Handler handler, Priority) {
    // Every lookup is counted, including lookups of names never set.
    ++lookups_[name];
    Name answer{{}, {}, EAI_NONAME};
    if (const auto found = names_.find(name); found != names_.end()) answer = found->second;
    // Even with zero delay the handler runs only inside a later Advance, never within Resolve.
    // Addresses are parsed when the answer falls due.
    Schedule(Now() + answer.delay, [handler = std::move(handler), answer] {
        std::vector<boost::asio::ip::address> addresses;
        if (answer.error == 0)
            for (const std::string& a : answer.addresses)
                addresses.push_back(boost::asio::ip::make_address(a));
        handler(answer.error, addresses);
    });
}

std::uint64_t SimulatedNetwork::Schedule(TimePoint when, std::function<void()> work) {
    const std::uint64_t id = nextId_++;
    // A time already past is clamped to now, so time never runs backwards inside Advance.
    when = std::max(when, Now());
    // The id breaks ties, so events due at the same time run in scheduling order.
    events_.emplace(std::make_pair(when, id), std::move(work));
    due_.emplace(id, when);
    return id;
}

void SimulatedNetwork::Cancel(std::uint64_t id) {
    const auto found = due_.find(id);
    // Ids already run or cancelled are no longer in due_, so cancelling them does nothing.
    if (found == due_.end()) return;
    events_.erase({found->second, id});
    due_.erase(found);
}

void SimulatedNetwork::Advance(Duration span) {
    const TimePoint end = Now() + span;
    // Each event is taken from the front after the previous one ran, so work that schedules
    // something due by end runs in the same Advance.
    while (!events_.empty() && events_.begin()->first.first <= end) {
        const auto event = events_.begin();
        // The clock shows the event's own due time while it runs.
        now_.store(event->first.first);
        due_.erase(event->first.second);
        const std::function<void()> work = std::move(event->second);
        // The event is erased before work runs, so work may Schedule or Cancel without
        // invalidating the iterator.
        events_.erase(event);
        work();
    }
    // Time ends at end even when nothing was due. With events at +3 ms and +12 ms, Advance(10 ms)
    // runs only the first and leaves the clock at +10 ms.
    now_.store(end);
}

bool SimulatedNetwork::AdvanceUntil(const std::function<bool()>& condition, Duration limit,
                                    Duration step) {
    const TimePoint end = Now() + limit;
    // The condition is checked before any step, so it may hold at once and return true without
    // advancing.
    while (!condition()) {
        if (Now() >= end) return false;
        // The last step is shortened so time never passes end: a 5 ms limit in 2 ms steps advances
        // 2, 2, then 1.
        Advance(std::min(step, end - Now()));
    }
    return true;
}

std::vector<SimulatedNetwork::SentRequest> SimulatedNetwork::SentTo(
    const std::string& address) const {
    std::vector<SentRequest> to;
    // This is an exact string compare with the spelling recorded from to_string(), which includes
    // an IPv6 zone if there is one.
    std::copy_if(sent_.begin(), sent_.end(), std::back_inserter(to),
                 [&](const SentRequest& r) { return r.to == address; });
    return to;
}

void SimulatedNetwork::Send(SimTransport& from, std::span<const std::uint8_t> request,
                            const boost::asio::ip::address& to) {
    const std::uint8_t echoRequest =
        to.is_v6() ? IcmpHeader::kEchoRequestV6 : IcmpHeader::kEchoRequest;
    // Anything too short or not an echo request for its family is neither recorded nor answered.
    if (request.size() < IcmpHeader::kSize || request[0] != echoRequest) return;
    SentRequest sent;
    sent.transport = from.Index();
    sent.to = to.to_string();
    sent.at = Now();
    // The identifier and sequence number are read big-endian from bytes 4 to 7 of the ICMP header.
    sent.identifier = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
    sent.sequenceNumber = static_cast<std::uint16_t>(request[6] << 8 | request[7]);
    // The request is recorded even when no host is at the address.
    sent_.push_back(sent);

    // Hosts are found by the address's own spelling; a zone is only how the probe reaches one.
    boost::asio::ip::address bare = to;
    // Rebuilding the address from its bytes drops the scope id.
    if (to.is_v6()) bare = boost::asio::ip::address_v6(to.to_v6().to_bytes());
    const auto host = hosts_.find(bare.to_string());
    if (host == hosts_.end()) return;
    Bytes datagram;
    if (to.is_v6()) {
        datagram = Ipv6Header(boost::asio::ip::make_address_v6(kLocalAddress6), bare.to_v6(),
                              request.size());
    } else {
        datagram =
            Ipv4Header(boost::asio::ip::make_address_v4(kLocalAddress), to.to_v4(), request.size());
    }
    datagram.insert(datagram.end(), request.begin(), request.end());
    SeenRequest seen;
    seen.identifier = sent.identifier;
    seen.sequenceNumber = sent.sequenceNumber;
    seen.from = to.is_v6() ? kLocalAddress6 : kLocalAddress;
    seen.at = Now();
    // The post-increment passes the script the number of earlier requests to this host, 0 for the
    // first.
    for (const Answer& answer : host->second.script(seen, host->second.seen++)) {
        const auto sender = answer.fromSecondAddress
                                ? boost::asio::ip::make_address(host->second.secondAddress)
                                : to;
        Bytes icmp;
        if (to.is_v6()) {
            // The answer's sender and the local address are handed to BuildAnswer6 as in6_addr
            // values.
            in6_addr source, destination;
            const auto from = sender.to_v6().to_bytes();
            const auto local = boost::asio::ip::make_address_v6(kLocalAddress6).to_bytes();
            std::memcpy(source.s6_addr, from.data(), from.size());
            std::memcpy(destination.s6_addr, local.data(), local.size());
            icmp = BuildAnswer6(answer, seen, datagram, source, destination);
        } else {
            // 20 is the size of the header that Ipv4Header put in front of datagram.
            icmp = BuildAnswer(answer, seen, datagram, 20);
        }
        // The weak handle drops an answer whose transport was destroyed before it fell due.
        Schedule(Now() + std::chrono::duration_cast<Duration>(answer.delay),
                 [transport = from.Handle(), icmp = std::move(icmp), sender] {
                     if (const auto alive = transport.lock()) (*alive)->Deliver(icmp, sender);
                 });
    }
}

std::unique_ptr<DelayTimeMgr> SimulatedManager(SimulatedNetwork& network,
                                               std::vector<std::string> texts,
                                               IcmpSocketKind kind) {
    DelayTimeMgr::ProbeParts parts;
    // The io_context and index are unused; each call makes a new transport of kind in network.
    parts.transport = [&network, kind](boost::asio::io_context&, std::size_t) {
        return network.Transport(kind);
    };
    parts.kind = kind;
    // The network serves as both clock and name lookup, so the probes' timers and lookups run
    // inside Advance.
    parts.clock = &network;
    parts.lookup = &network;
    return std::make_unique<DelayTimeMgr>(std::move(texts), std::move(parts));
}

RunStart::Outcome SimulatedRun::Start() {
    // A set failure is returned with no manager, and nothing is built.
    if (failure) return {nullptr, failure};
    // The probes use the default Datagram kind. A second Start replaces the earlier manager,
    // destroying it.
    manager_ = SimulatedManager(network_, texts_);
    manager_->Start();
    return {manager_.get(), std::nullopt};
}

}  // namespace quorvex::test
