#include "probe/DelayTimeProbe.h"

#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <istream>
#include <limits>

#include "probe/EchoMessage.h"

namespace quorvex {

namespace {

// The sender of a reply against the target: an IPv6 link-local sender carries the zone it
// arrived on, which a target written without one (a global address) does not.
bool SameAddress(const boost::asio::ip::address& sender, const boost::asio::ip::address& target) {
    if (sender.is_v6() && target.is_v6())
        return sender.to_v6().to_bytes() == target.to_v6().to_bytes() &&
               (target.to_v6().scope_id() == 0 ||
                sender.to_v6().scope_id() == target.to_v6().scope_id());
    return sender == target;
}

// Reads a received datagram where it lies.
class DatagramBuffer : public std::streambuf {
public:
    explicit DatagramBuffer(std::span<const std::uint8_t> datagram) {
        // The stream only reads; std::streambuf wants mutable pointers all the same.
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(datagram.data()));
        setg(begin, begin, begin + datagram.size());
    }
};

}  // namespace

DelayTimeProbe::DelayTimeProbe(std::string targetText, std::unique_ptr<EchoTransport> transport,
                               ProbeClock& clock, NameLookup& lookup)
    : hostText(std::move(targetText)),
      transport_(std::move(transport)),
      clock_(clock),
      lookup_(lookup),
      targetEndpoint(boost::asio::ip::address_v4::any()),
      replyTimer(clock.MakeTimer()),
      relookupTimer_(clock.MakeTimer()),
      history_(std::chrono::duration_cast<ProbeClock::Duration>(clock.WallNow().time_since_epoch() -
                                                                clock.Now().time_since_epoch())) {
    Publish();
}

DelayTimeProbe::~DelayTimeProbe() = default;

void DelayTimeProbe::Start(Clock::duration delay) {
    replyTimer->Wait(delay, [this] { Begin(); });
}

void DelayTimeProbe::Begin() {
    const auto literal = LiteralAddress(hostText);
    if (!literal) {
        LookUp(NameLookup::Priority::First);
    } else if (literal->problem != 0) {
        statistics_.problem = literal->problem;
        OnNoAddress();
    } else {
        StartProbing(literal->address);
    }
}

std::optional<DelayTimeProbe::Literal> DelayTimeProbe::LiteralAddress(const std::string& text) {
    boost::system::error_code notLiteral;
    const auto v4 = boost::asio::ip::make_address_v4(text, notLiteral);
    if (!notLiteral) return Literal{v4};

    // Boost reads a zone too, but takes one it cannot find for zone 0; the zone is read here.
    const std::size_t percent = text.find('%');
    const std::string bare = text.substr(0, percent);
    const auto v6 = boost::asio::ip::make_address_v6(bare, notLiteral);
    if (notLiteral) return std::nullopt;
    if (percent == std::string::npos) {
        if (v6.is_v4_mapped())
            return Literal{boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6)};
        return Literal{v6};
    }
    const std::string zone = text.substr(percent + 1);
    if (zone.empty()) return std::nullopt;
    Literal literal{v6};
    unsigned long index = 0;
    const bool number = zone.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
        errno = 0;
        index = std::strtoul(zone.c_str(), nullptr, 10);
        if (errno != 0 || index > std::numeric_limits<std::uint32_t>::max()) index = 0;
    } else {
        index = ::if_nametoindex(zone.c_str());
    }
    if (index == 0) {
        literal.problem = ENODEV;
    } else {
        auto scoped = v6;
        scoped.scope_id(static_cast<std::uint32_t>(index));
        literal.address = scoped;
    }
    return literal;
}

void DelayTimeProbe::LookUp(NameLookup::Priority priority) {
    if (statistics_.state != ProbeState::LookupFailed) {
        statistics_.state = ProbeState::Resolving;
        Publish();
    }
    if (!self_) self_ = std::make_shared<DelayTimeProbe*>(this);
    lookup_.Resolve(
        hostText,
        [self = std::weak_ptr<DelayTimeProbe*>(self_)](
            int error, const std::vector<boost::asio::ip::address>& addresses) {
            if (const auto probe = self.lock()) (*probe)->OnLookedUp(error, addresses);
        },
        priority);
}

boost::asio::ip::address DelayTimeProbe::Preferred(
    const std::vector<boost::asio::ip::address>& all) {
    const auto v4 = std::find_if(all.begin(), all.end(), [](const auto& a) { return a.is_v4(); });
    return v4 != all.end() ? *v4 : all.front();
}

void DelayTimeProbe::OnLookedUp(int error, const std::vector<boost::asio::ip::address>& addresses) {
    if (error == 0 && addresses.empty()) error = EAI_NODATA;
    if (error == 0) {
        StartProbing(Preferred(addresses));
        relookupTimer_->Wait(kRelookupInterval, [this] { Relookup(); });
        return;
    }
    statistics_.lookupError = error;
    OnNoAddress();
}

void DelayTimeProbe::OnNoAddress() {
    // Shown like a request that got no answer: the row reads 100 % until there is an address.
    ++statistics_.lostCount;
    statistics_.state = ProbeState::LookupFailed;
    NoteLoss(clock_.Now(), true);
    Publish();
    replyTimer->Wait(kLookupRetry, [this] {
        if (statistics_.lookupError != 0) {
            LookUp(NameLookup::Priority::Retry);
        } else {
            Begin();  // a literal whose zone may name an interface by now
        }
    });
}

void DelayTimeProbe::Relookup() {
    if (!self_) self_ = std::make_shared<DelayTimeProbe*>(this);
    lookup_.Resolve(
        hostText,
        [self = std::weak_ptr<DelayTimeProbe*>(self_)](
            int error, const std::vector<boost::asio::ip::address>& addresses) {
            const auto probe = self.lock();
            if (!probe) return;
            DelayTimeProbe& p = **probe;
            // A failed later lookup keeps the last good address; so does a name that still has
            // it among others (round-robin answers are no move).
            if (error == 0 && !addresses.empty() &&
                std::find(addresses.begin(), addresses.end(), p.targetEndpoint) == addresses.end())
                p.MoveTo(Preferred(addresses));
            (*probe)->relookupTimer_->Wait(kRelookupInterval, [p = *probe] { p->Relookup(); });
        },
        NameLookup::Priority::Retry);
}

void DelayTimeProbe::MoveTo(const boost::asio::ip::address& address) {
    history_.RecordMove({clock_.WallNow(), targetEndpoint, address});
    targetEndpoint = address;
    statistics_.SetAddress(address);
    Publish();
    // Narrowed to the new address before the next request; the one in flight may still be
    // answered from the old one.
    connected_ = false;
}

void DelayTimeProbe::NoteProblem(int error) {
    if (statistics_.problem == error) return;
    statistics_.problem = error;
    Publish();
}

void DelayTimeProbe::StartProbing(const boost::asio::ip::address& address) {
    targetEndpoint = address;
    statistics_.SetAddress(address);
    statistics_.state = ProbeState::Probing;
    statistics_.lookupError = 0;
    statistics_.problem = 0;
    Publish();
    connected_ = false;
    SendEchoRequest();
    if (!receiving_) {
        receiving_ = true;
        transport_->StartReceiving(
            [this](std::span<const std::uint8_t> datagram, const boost::asio::ip::address& sender,
                   Clock::time_point arrival) { OnReceive(datagram, sender, arrival); },
            [this](int error) { NoteProblem(error); });
    }
}

void DelayTimeProbe::SendEchoRequest() {
    // A connect that failed (no route to the target yet) is tried again before each request.
    if (!connected_) {
        const int error = transport_->ConnectTo(targetEndpoint);
        connected_ = error == 0;
        if (error != 0) statistics_.problem = error;
    }
    ++sequenceNumber;
    replied_ = false;
    requestTarget_ = targetEndpoint;
    requestIdentifier_ = transport_->Identifier();
    const IpFamily family = targetEndpoint.is_v6() ? IpFamily::V6 : IpFamily::V4;
    const IcmpHeader request = MakeEchoRequest(requestIdentifier_, sequenceNumber, {}, family);
    sendTime = clock_.Now();
    if (const int error = transport_->Send(request.Bytes(), targetEndpoint); error != 0)
        statistics_.problem = error;
    ++statistics_.sentCount;
    Publish();
    replyTimer->Wait(kReplyTimeout, [this] { OnReplyTimeout(); });
}

void DelayTimeProbe::OnReplyTimeout() {
    ++statistics_.lostCount;
    NoteLoss(sendTime, false);
    Publish();
    SendEchoRequest();
}

void DelayTimeProbe::NoteLoss(Clock::time_point at, bool lookupFailed) {
    history_.RecordExchange(at, std::nullopt);
    if (lostInARow_++ == 0) firstLostAt_ = at;
    if (statistics_.down || (!lookupFailed && lostInARow_ < kLostForDown)) return;
    statistics_.down = true;
    ++statistics_.outageCount;
    history_.RecordChange({ProbeHistory::Change::Kind::Down, WallTimeOf(firstLostAt_),
                           static_cast<std::uint32_t>(lostInARow_)});
}

void DelayTimeProbe::NoteReply(Clock::time_point arrival) {
    if (statistics_.down) {
        statistics_.down = false;
        history_.RecordChange({ProbeHistory::Change::Kind::Up, WallTimeOf(arrival),
                               static_cast<std::uint32_t>(lostInARow_)});
    }
    lostInARow_ = 0;
}

ProbeClock::WallTime DelayTimeProbe::WallTimeOf(Clock::time_point t) const {
    return clock_.WallNow() -
           std::chrono::duration_cast<ProbeClock::WallTime::duration>(clock_.Now() - t);
}

void DelayTimeProbe::OnReceive(std::span<const std::uint8_t> datagram,
                               const boost::asio::ip::address& sender,
                               Clock::time_point receiveTime) {
    DatagramBuffer buffer(datagram);
    std::istream stream(&buffer);
    const IpFamily family = sender.is_v6() ? IpFamily::V6 : IpFamily::V4;
    const auto icmp = ReadIcmpDatagram(stream, transport_->Kind(), family);

    // Only the first reply to a request counts: a copy of it (a duplicating network, a second
    // answer) is no reply to a request of its own and must not cut the pause short either.
    if (replied_ || !icmp || !IsEchoReplyTo(*icmp, requestIdentifier_, sequenceNumber, family) ||
        !SameAddress(sender, requestTarget_))
        return;
    replied_ = true;
    statistics_.answered = true;
    statistics_.problem = 0;
    const Clock::duration delay = std::max(receiveTime - sendTime, Clock::duration::zero());
    history_.RecordExchange(
        sendTime, static_cast<std::uint32_t>(
                      std::chrono::duration_cast<std::chrono::microseconds>(delay).count()));
    NoteReply(receiveTime);
    // The reply to request 1 only ends the wait: the first exchange also pays for ARP and route
    // set-up, so it is not counted.
    if (sequenceNumber > 1) RecordDelay(delay);
    Publish();
    // The pause takes the reply timeout's place.
    replyTimer->Wait(kPauseAfterReply, [this] { SendEchoRequest(); });
}

std::uint32_t DelayTimeProbe::DelayMsBetween(Clock::time_point sent, Clock::time_point received) {
    // A reply cannot come before its request; a reading that says so (clocks read a hair apart)
    // is 0 ms, not a negative count wrapped to 4 294 967 295.
    if (received <= sent) return 0;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(received - sent).count();
    return static_cast<std::uint32_t>(micros / 1000);
}

void DelayTimeProbe::RecordDelay(Clock::duration delay) {
    const std::uint32_t delayMs = DelayMsBetween(Clock::time_point(), Clock::time_point(delay));
    statistics_.totalDelayMs += delayMs;
    statistics_.lastDelayMs = delayMs;
    ++statistics_.replyCount;
    if (statistics_.maxDelayMs < delayMs) statistics_.maxDelayMs = delayMs;
    if (statistics_.minDelayMs > delayMs) statistics_.minDelayMs = delayMs;

    // Beside them, to the microsecond: sum, extremes, the squares' sum (Welford's update) and
    // the steps between consecutive delays.
    ProbeStatistics& s = statistics_;
    const auto us = static_cast<std::uint32_t>(
        std::min<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(delay).count(),
                               std::numeric_limits<std::uint32_t>::max() - 1));
    const double oldMean = s.replyCount > 1 ? static_cast<double>(s.totalDelayUs) /
                                                  static_cast<double>(s.replyCount - 1)
                                            : 0.0;
    if (s.replyCount > 1)
        s.jitterSumUs += us > s.lastDelayUs ? us - s.lastDelayUs : s.lastDelayUs - us;
    s.totalDelayUs += us;
    const double newMean = static_cast<double>(s.totalDelayUs) / static_cast<double>(s.replyCount);
    s.delaySquaresUs2 += (us - oldMean) * (us - newMean);
    s.lastDelayUs = us;
    s.maxDelayUs = std::max(s.maxDelayUs, us);
    s.minDelayUs = std::min(s.minDelayUs, us);
    ++s.histogram[DelayBucketOf(us)];
}

}  // namespace quorvex
