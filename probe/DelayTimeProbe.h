// One target's prober: finds the target's address, then keeps exactly one ICMP Echo Request in
// flight on a socket of its own and keeps the delay statistics that the window shows.
//
//   Start (after a short spread delay): IPv4 literal -> probe at once
//                                       host name    -> look up off the I/O thread -> probe;
//                                                       a failed lookup counts one lost request
//                                                       and is tried again 5 s later
//   probing: send -> [first matching reply within 5 s] -> record delay -> pause 500 ms -> send
//                 -> [no reply in 5 s]                  -> count a loss  -> send at once
//
// All completions run on the thread that runs the I/O service. The statistics are published as
// one consistent set after every change, so other threads may read them at any time without
// making the worker wait.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "probe/Asio.h"
#include "probe/HostLookup.h"
#include "probe/IcmpSocket.h"
#include "probe/ProbeStatistics.h"

namespace quorvex {

class DelayTimeProbe {
public:
    using Clock = std::chrono::steady_clock;
    // A wall-clock step (NTP, a manual change) between a request and its reply must not turn
    // into a negative or huge delay.
    static_assert(Clock::is_steady);

    static constexpr auto kReplyTimeout = std::chrono::seconds(5);
    static constexpr auto kPauseAfterReply = std::chrono::milliseconds(500);
    static constexpr auto kLookupRetry = std::chrono::seconds(5);

    // Takes over `socket`, an open ICMP socket of `kind` (see IcmpSocket.h); nothing is sent
    // before Start. Throws boost::system::system_error when the socket cannot join the I/O
    // service.
    DelayTimeProbe(boost::asio::io_context& ioService, std::string targetText, IcmpSocketKind kind,
                   UniqueFd socket, HostLookup& lookup);
    ~DelayTimeProbe();
    DelayTimeProbe(const DelayTimeProbe&) = delete;
    DelayTimeProbe& operator=(const DelayTimeProbe&) = delete;

    // Begins, `delay` from now, with the target's address and then the request cycle. Once.
    void Start(Clock::duration delay = {});

    // The statistics as one consistent set; never waits for the worker thread.
    ProbeStatistics Statistics() const { return published_.Read(); }
    // Percentage of requests lost, truncated: 0 to 100.
    int LossPercent() const { return Statistics().LossPercent(); }

    // The identifier of this probe's requests: on a datagram socket the one the kernel gave the
    // socket, on a raw socket one of its own, different from every other probe of the process.
    std::uint16_t Identifier() const { return identifier_; }
    IcmpSocketKind SocketKind() const { return kind_; }

    // The delay from `sent` to `received` in whole milliseconds, truncated; 0 when `received`
    // is not later than `sent`.
    static std::uint32_t DelayMsBetween(Clock::time_point sent, Clock::time_point received);

    // The address `text` names when it is an IPv4 literal, which a probe uses as it is; a name
    // (anything else) is looked up.
    static std::optional<boost::asio::ip::address_v4> LiteralAddress(const std::string& text);

    // When a datagram just read with `message` reached the host, on the probe's clock: the
    // kernel's arrival stamp (SO_TIMESTAMPNS, on the wall clock) carried over; the time of
    // reading when there is no stamp or the wall clock was set in between.
    static Clock::time_point ArrivalTime(msghdr& message);

    // The target as written in the target list.
    const std::string hostText;

private:
    friend struct DelayTimeProbeTestPeer;

    void Begin();
    void LookUp(HostLookup::Priority priority);
    void OnLookedUp(int error, const boost::asio::ip::address_v4& address);
    void StartProbing(const boost::asio::ip::address_v4& address);
    void SendEchoRequest();
    void OnReplyTimer(const boost::system::error_code& error);
    void ReceiveNext();
    void OnReadable(const boost::system::error_code& error);
    void OnReceive(std::span<std::uint8_t> datagram, const boost::system::error_code& error,
                   Clock::time_point receiveTime);
    void RecordDelay(std::uint32_t delayMs);
    // Narrows the socket to what OnReceive could match: datagrams from the target, and on a raw
    // socket Echo Replies only.
    void NarrowSocketToTarget();
    void Publish() { published_.Publish(statistics_); }

    const IcmpSocketKind kind_;
    HostLookup& lookup_;
    boost::asio::ip::icmp::endpoint targetEndpoint;  // where requests go
    boost::asio::ip::icmp::endpoint senderEndpoint;  // sender of the latest datagram
    boost::asio::ip::icmp::socket icmpSocket;
    // The start delay, the lookup retry wait, the 5 s reply timeout and the 500 ms pause, in turn.
    boost::asio::steady_timer replyTimer;
    Clock::time_point sendTime;  // when the request in flight was sent
    // Lets a lookup result that arrives after this probe is gone find that out.
    std::shared_ptr<DelayTimeProbe*> self_;
    ProbeStatistics statistics_;  // the worker's own copy
    PublishedStatistics published_;
    std::uint16_t identifier_;
    std::uint16_t sequenceNumber = 0;  // of the latest request sent; wraps from 65535 to 0
    bool replied_ = false;             // the request in flight got its reply
    bool connected_ = false;           // the socket is connected to the target
};

}  // namespace quorvex
