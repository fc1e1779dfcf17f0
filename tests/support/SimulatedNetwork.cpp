#include "tests/support/SimulatedNetwork.h"

#include <netdb.h>

#include <algorithm>

#include "probe/IcmpHeader.h"

namespace quorvex::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// An IPv4 header (RFC 791) of 20 bytes for an ICMP datagram from `from` to `to` carrying
// `payload` bytes. Its checksum stays 0: nothing on this path checks it.
Bytes Ipv4Header(const boost::asio::ip::address_v4& from, const boost::asio::ip::address_v4& to,
                 std::size_t payload) {
    const std::size_t total = 20 + payload;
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
    ~SimTimer() override { Cancel(); }

    void Wait(Duration delay, std::function<void()> expired) override {
        Cancel();
        pending_ = network_.Schedule(network_.Now() + delay, [this, expired = std::move(expired)] {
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

    bool ConnectTo(const boost::asio::ip::address& target) override {
        return !network_.unreachable_[target.to_string()];
    }

    void Send(std::span<const std::uint8_t> request,
              const boost::asio::ip::address& target) override {
        network_.Send(*this, request, target);
    }

    void StartReceiving(Receiver receiver) override { receiver_ = std::move(receiver); }

    // Delivers `icmp` from `sender` now, as this transport's kind of socket would.
    void Deliver(const Bytes& icmp, const boost::asio::ip::address_v4& sender) {
        if (!receiver_)
            return;  // not receiving yet: a socket's queue would hold it, a probe
                     // that is not probing has no request it could answer
        Bytes datagram;
        if (kind_ == IcmpSocketKind::Raw)
            datagram =
                Ipv4Header(sender, boost::asio::ip::make_address_v4(kLocalAddress), icmp.size());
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
    std::shared_ptr<SimTransport*> self_ = std::make_shared<SimTransport*>(this);
};

SimulatedNetwork::SimulatedNetwork() : now_(TimePoint(std::chrono::hours(1000))) {}

SimulatedNetwork::~SimulatedNetwork() = default;

ProbeClock::WallTime SimulatedNetwork::WallNow() const {
    // 2026-12-13T00:00:00Z, when the test clock starts.
    const WallTime start{std::chrono::seconds(1'796'947'200)};
    return start + std::chrono::duration_cast<WallTime::duration>(
                       Now() - TimePoint(std::chrono::hours(1000)));
}

std::unique_ptr<ProbeTimer> SimulatedNetwork::MakeTimer() {
    return std::make_unique<SimTimer>(*this);
}

std::unique_ptr<EchoTransport> SimulatedNetwork::Transport(IcmpSocketKind kind) {
    return std::make_unique<SimTransport>(*this, kind, transports_++, nextIdentifier_++);
}

void SimulatedNetwork::AddHost(const std::string& address, Script script,
                               const std::string& secondAddress) {
    hosts_[address] = Host{std::move(script), secondAddress, 0};
}

void SimulatedNetwork::SetName(const std::string& name, const std::string& address, Duration delay,
                               int error) {
    names_[name] = Name{address, delay, address.empty() && error == 0 ? EAI_NONAME : error};
}

std::size_t SimulatedNetwork::LookupsOf(const std::string& name) const {
    const auto found = lookups_.find(name);
    return found == lookups_.end() ? 0 : found->second;
}

void SimulatedNetwork::SetUnreachable(const std::string& address, bool unreachable) {
    unreachable_[address] = unreachable;
}

void SimulatedNetwork::Resolve(std::string name, Handler handler, Priority) {
    ++lookups_[name];
    Name answer{"", {}, EAI_NONAME};
    if (const auto found = names_.find(name); found != names_.end()) answer = found->second;
    Schedule(Now() + answer.delay, [handler = std::move(handler), answer] {
        if (answer.error != 0) {
            handler(answer.error, boost::asio::ip::address());
        } else {
            handler(0, boost::asio::ip::make_address(answer.address));
        }
    });
}

std::uint64_t SimulatedNetwork::Schedule(TimePoint when, std::function<void()> work) {
    const std::uint64_t id = nextId_++;
    when = std::max(when, Now());
    events_.emplace(std::make_pair(when, id), std::move(work));
    due_.emplace(id, when);
    return id;
}

void SimulatedNetwork::Cancel(std::uint64_t id) {
    const auto found = due_.find(id);
    if (found == due_.end()) return;
    events_.erase({found->second, id});
    due_.erase(found);
}

void SimulatedNetwork::Advance(Duration span) {
    const TimePoint end = Now() + span;
    while (!events_.empty() && events_.begin()->first.first <= end) {
        const auto event = events_.begin();
        now_.store(event->first.first);
        due_.erase(event->first.second);
        const std::function<void()> work = std::move(event->second);
        events_.erase(event);
        work();
    }
    now_.store(end);
}

bool SimulatedNetwork::AdvanceUntil(const std::function<bool()>& condition, Duration limit,
                                    Duration step) {
    const TimePoint end = Now() + limit;
    while (!condition()) {
        if (Now() >= end) return false;
        Advance(std::min(step, end - Now()));
    }
    return true;
}

std::vector<SimulatedNetwork::SentRequest> SimulatedNetwork::SentTo(
    const std::string& address) const {
    std::vector<SentRequest> to;
    std::copy_if(sent_.begin(), sent_.end(), std::back_inserter(to),
                 [&](const SentRequest& r) { return r.to == address; });
    return to;
}

void SimulatedNetwork::Send(SimTransport& from, std::span<const std::uint8_t> request,
                            const boost::asio::ip::address& to) {
    if (request.size() < IcmpHeader::kSize || request[0] != IcmpHeader::kEchoRequest) return;
    SentRequest sent;
    sent.transport = from.Index();
    sent.to = to.to_string();
    sent.at = Now();
    sent.identifier = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
    sent.sequenceNumber = static_cast<std::uint16_t>(request[6] << 8 | request[7]);
    sent_.push_back(sent);

    const auto host = hosts_.find(sent.to);
    if (unreachable_[sent.to] || host == hosts_.end() || !to.is_v4()) return;
    const auto local = boost::asio::ip::make_address_v4(kLocalAddress);
    Bytes datagram = Ipv4Header(local, to.to_v4(), request.size());
    datagram.insert(datagram.end(), request.begin(), request.end());
    SeenRequest seen;
    seen.identifier = sent.identifier;
    seen.sequenceNumber = sent.sequenceNumber;
    seen.from = kLocalAddress;
    seen.at = Now();
    for (const Answer& answer : host->second.script(seen, host->second.seen++)) {
        const auto sender = boost::asio::ip::make_address_v4(
            answer.fromSecondAddress ? host->second.secondAddress : sent.to);
        Schedule(
            Now() + std::chrono::duration_cast<Duration>(answer.delay),
            [transport = from.Handle(), icmp = BuildAnswer(answer, seen, datagram, 20), sender] {
                if (const auto alive = transport.lock()) (*alive)->Deliver(icmp, sender);
            });
    }
}

std::unique_ptr<DelayTimeMgr> SimulatedManager(SimulatedNetwork& network,
                                               std::vector<std::string> texts,
                                               IcmpSocketKind kind) {
    DelayTimeMgr::ProbeParts parts;
    parts.transport = [&network, kind](boost::asio::io_context&, std::size_t) {
        return network.Transport(kind);
    };
    parts.kind = kind;
    parts.clock = &network;
    parts.lookup = &network;
    return std::make_unique<DelayTimeMgr>(std::move(texts), std::move(parts));
}

RunStart::Outcome SimulatedRun::Start() {
    if (failure) return {nullptr, failure};
    manager_ = SimulatedManager(network_, texts_);
    manager_->Start();
    return {manager_.get(), std::nullopt};
}

}  // namespace quorvex::test
