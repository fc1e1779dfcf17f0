#include "probe/DelayTimeProbe.h"

#include <algorithm>
#include <istream>
#include <limits>

#include "probe/EchoMessage.h"

namespace quorvex {

namespace {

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
      history_(std::chrono::duration_cast<ProbeClock::Duration>(clock.WallNow().time_since_epoch() -
                                                                clock.Now().time_since_epoch())) {
    Publish();
}

DelayTimeProbe::~DelayTimeProbe() = default;

void DelayTimeProbe::Start(Clock::duration delay) {
    replyTimer->Wait(delay, [this] { Begin(); });
}

void DelayTimeProbe::Begin() {
    if (const auto address = LiteralAddress(hostText)) {
        StartProbing(*address);
    } else {
        LookUp(NameLookup::Priority::First);
    }
}

std::optional<boost::asio::ip::address_v4> DelayTimeProbe::LiteralAddress(const std::string& text) {
    boost::system::error_code notLiteral;
    const auto address = boost::asio::ip::make_address_v4(text, notLiteral);
    if (notLiteral) return std::nullopt;
    return address;
}

void DelayTimeProbe::LookUp(NameLookup::Priority priority) {
    if (statistics_.state != ProbeState::LookupFailed) {
        statistics_.state = ProbeState::Resolving;
        Publish();
    }
    if (!self_) self_ = std::make_shared<DelayTimeProbe*>(this);
    lookup_.Resolve(
        hostText,
        [self = std::weak_ptr<DelayTimeProbe*>(self_)](int error,
                                                       boost::asio::ip::address address) {
            if (const auto probe = self.lock()) (*probe)->OnLookedUp(error, address);
        },
        priority);
}

void DelayTimeProbe::OnLookedUp(int error, const boost::asio::ip::address& address) {
    if (error == 0) {
        // Kept for the rest of the run, like a literal.
        StartProbing(address);
        return;
    }
    // Shown like a request that got no answer: the row reads 100 % until the name resolves.
    ++statistics_.lostCount;
    statistics_.state = ProbeState::LookupFailed;
    statistics_.lookupError = error;
    NoteLoss(clock_.Now(), true);
    Publish();
    replyTimer->Wait(kLookupRetry, [this] { LookUp(NameLookup::Priority::Retry); });
}

void DelayTimeProbe::StartProbing(const boost::asio::ip::address& address) {
    targetEndpoint = address;
    statistics_.SetAddress(address);
    statistics_.state = ProbeState::Probing;
    statistics_.lookupError = 0;
    Publish();
    connected_ = transport_->ConnectTo(targetEndpoint);
    SendEchoRequest();
    if (!receiving_) {
        receiving_ = true;
        transport_->StartReceiving(
            [this](std::span<const std::uint8_t> datagram, const boost::asio::ip::address& sender,
                   Clock::time_point arrival) { OnReceive(datagram, sender, arrival); });
    }
}

void DelayTimeProbe::SendEchoRequest() {
    // A connect that failed (no route to the target yet) is tried again before each request.
    if (!connected_) connected_ = transport_->ConnectTo(targetEndpoint);
    ++sequenceNumber;
    replied_ = false;
    const IcmpHeader request = MakeEchoRequest(transport_->Identifier(), sequenceNumber);
    sendTime = clock_.Now();
    transport_->Send(request.Bytes(), targetEndpoint);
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
    history_.RecordChange({ProbeHistory::Change::Kind::Down, WallTimeOf(firstLostAt_), 0});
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
    const auto icmp = ReadIcmpDatagram(stream, transport_->Kind());

    // Only the first reply to a request counts: a copy of it (a duplicating network, a second
    // answer) is no reply to a request of its own and must not cut the pause short either.
    if (replied_ || !icmp || !IsEchoReplyTo(*icmp, transport_->Identifier(), sequenceNumber) ||
        sender != targetEndpoint)
        return;
    replied_ = true;
    statistics_.answered = true;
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
