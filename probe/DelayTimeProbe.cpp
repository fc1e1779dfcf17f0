#include "probe/DelayTimeProbe.h"

#include <istream>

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
      replyTimer(clock.MakeTimer()) {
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
    Publish();
    replyTimer->Wait(kLookupRetry, [this] { LookUp(NameLookup::Priority::Retry); });
}

void DelayTimeProbe::StartProbing(const boost::asio::ip::address& address) {
    targetEndpoint = address;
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
    Publish();
    SendEchoRequest();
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
    if (!statistics_.answered) {
        statistics_.answered = true;
        Publish();
    }
    // The reply to request 1 only ends the wait: the first exchange also pays for ARP and route
    // set-up, so it is not counted.
    if (sequenceNumber > 1) RecordDelay(DelayMsBetween(sendTime, receiveTime));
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

void DelayTimeProbe::RecordDelay(std::uint32_t delayMs) {
    statistics_.totalDelayMs += delayMs;
    statistics_.lastDelayMs = delayMs;
    ++statistics_.replyCount;
    if (statistics_.maxDelayMs < delayMs) statistics_.maxDelayMs = delayMs;
    if (statistics_.minDelayMs > delayMs) statistics_.minDelayMs = delayMs;
    Publish();
}

}  // namespace quorvex
