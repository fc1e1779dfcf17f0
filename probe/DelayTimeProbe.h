// One target's prober: finds the target's address, then keeps exactly one ICMP Echo Request in
// flight on a transport of its own (its ICMP socket) and keeps the delay statistics every view
// shows.
//
//   Start (after a short spread delay): IPv4 or IPv6 literal -> probe at once
//                                       host name -> look up off the I/O thread -> probe; a
//                                       failed lookup counts one lost request and is tried
//                                       again 5 s later
//   probing: send -> [first matching reply within 5 s] -> record delay -> pause 500 ms -> send
//                 -> [no reply in 5 s]                  -> count a loss  -> send at once
//   a name is looked up again every 5 minutes; a new address takes over from the next request
//   every outcome -> the history (ProbeHistory.h); 3 losses in a row (or a failed lookup) ->
//   down, until the next reply
//
// Everything runs where the clock's timers and the transport's datagrams are handled: the
// manager's worker thread in the program, the test's own thread on a test clock. The statistics
// are published as one consistent set after every change, so other threads may read them at any
// time without making the worker wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "probe/Asio.h"
#include "probe/EchoTransport.h"
#include "probe/NameLookup.h"
#include "probe/ProbeClock.h"
#include "probe/ProbeHistory.h"
#include "probe/ProbeStatistics.h"

namespace quorvex {

class DelayTimeProbe {
public:
    using Clock = ProbeClock::Clock;

    static constexpr auto kReplyTimeout = std::chrono::seconds(5);
    static constexpr auto kPauseAfterReply = std::chrono::milliseconds(500);
    static constexpr auto kLookupRetry = std::chrono::seconds(5);
    // How often a name that resolved is looked up again, so a host that moved is followed.
    static constexpr auto kRelookupInterval = std::chrono::minutes(5);
    // Lost requests in a row that make a target down.
    static constexpr std::uint64_t kLostForDown = 3;

    // Probes `targetText` over `transport`, timed by `clock`, with names looked up by `lookup`;
    // the clock and the lookups outlive the probe. Nothing is sent before Start.
    DelayTimeProbe(std::string targetText, std::unique_ptr<EchoTransport> transport,
                   ProbeClock& clock, NameLookup& lookup);
    ~DelayTimeProbe();
    DelayTimeProbe(const DelayTimeProbe&) = delete;
    DelayTimeProbe& operator=(const DelayTimeProbe&) = delete;

    // Begins, `delay` from now, with the target's address and then the request cycle. Once,
    // before the clock's work runs anywhere else.
    void Start(Clock::duration delay = {});

    // The statistics as one consistent set; never waits for the worker thread.
    ProbeStatistics Statistics() const { return published_.Read(); }
    // Percentage of requests lost, truncated: 0 to 100.
    int LossPercent() const { return Statistics().LossPercent(); }
    // What happened over the last day; any thread.
    const ProbeHistory& History() const { return history_; }

    // The identifier of this probe's requests (see EchoTransport::Identifier).
    std::uint16_t Identifier() const { return transport_->Identifier(); }
    IcmpSocketKind SocketKind() const { return transport_->Kind(); }

    // The delay from `sent` to `received` in whole milliseconds, truncated; 0 when `received`
    // is not later than `sent`.
    static std::uint32_t DelayMsBetween(Clock::time_point sent, Clock::time_point received);

    // A list line that is an address, which a probe uses as it is: an IPv4 address in
    // dotted-decimal form, or an IPv6 address in any textual form (RFC 4291 section 2.2,
    // RFC 5952), link-local ones with a zone ("fe80::1%eth0", or its index); an IPv4-mapped
    // address ("::ffff:192.0.2.1") is the IPv4 address it maps. Anything else (brackets and ports
    // too) is a name, looked up.
    struct Literal {
        boost::asio::ip::address address;
        int problem = 0;  // ENODEV: the zone names no interface
    };
    static std::optional<Literal> LiteralAddress(const std::string& text);

    // The target as written in the target list.
    const std::string hostText;

private:
    friend struct DelayTimeProbeTestPeer;

    void Begin();
    void LookUp(NameLookup::Priority priority);
    void OnLookedUp(int error, const std::vector<boost::asio::ip::address>& addresses);
    // The target has no usable address (a name that does not resolve, a zone that names no
    // interface): a lost request each time, tried again 5 s later.
    void OnNoAddress();
    void StartProbing(const boost::asio::ip::address& address);
    // A name's later lookup: when the name no longer has the address in use, its preferred one
    // takes over from the next request.
    void Relookup();
    // Of a name's addresses, the one probed: its first IPv4 address, else its first IPv6 one.
    static boost::asio::ip::address Preferred(const std::vector<boost::asio::ip::address>& all);
    void MoveTo(const boost::asio::ip::address& address);
    void NoteProblem(int error);
    void SendEchoRequest();
    void OnReplyTimeout();
    void OnReceive(std::span<const std::uint8_t> datagram, const boost::asio::ip::address& sender,
                   Clock::time_point receiveTime);
    // Records the delay of a reply to a request after the first: in whole milliseconds for the
    // figures every view shows, in microseconds beside them.
    void RecordDelay(Clock::duration delay);
    // Notes a lost request (or a failed lookup) sent at `at`; `lookupFailed`: down at once.
    void NoteLoss(Clock::time_point at, bool lookupFailed);
    // Notes a reply: up again when down.
    void NoteReply(Clock::time_point arrival);
    ProbeClock::WallTime WallTimeOf(Clock::time_point t) const;
    void Publish() { published_.Publish(statistics_); }

    const std::unique_ptr<EchoTransport> transport_;
    ProbeClock& clock_;
    NameLookup& lookup_;
    boost::asio::ip::address targetEndpoint;  // where requests go
    // The start delay, the lookup retry wait, the 5 s reply timeout and the 500 ms pause, in turn.
    const std::unique_ptr<ProbeTimer> replyTimer;
    const std::unique_ptr<ProbeTimer> relookupTimer_;  // a name's next lookup
    Clock::time_point sendTime;                        // when the request in flight was sent
    // The request in flight: where it went and the identifier it carried (a move or another
    // family's socket changes both only for the next one).
    boost::asio::ip::address requestTarget_;
    std::uint16_t requestIdentifier_ = 0;
    // Lets a lookup result that arrives after this probe is gone find that out.
    std::shared_ptr<DelayTimeProbe*> self_;
    ProbeStatistics statistics_;  // the worker's own copy
    PublishedStatistics published_;
    ProbeHistory history_;
    std::uint64_t lostInARow_ = 0;     // since the last reply
    Clock::time_point firstLostAt_;    // of those, the first one's send time
    std::uint16_t sequenceNumber = 0;  // of the latest request sent; wraps from 65535 to 0
    bool replied_ = false;             // the request in flight got its reply
    bool connected_ = false;           // the transport is narrowed to the target
    bool receiving_ = false;           // the transport hands its datagrams over
};

}  // namespace quorvex
