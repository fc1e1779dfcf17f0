// Where a probe's Echo Requests go and where its replies come from.
//
//   probe -> Send(request, target) -> the network
//   the network -> every datagram that reaches the probe's socket -> Receiver (on the I/O thread)
//               -> what the kernel reports about the probe's requests -> ProblemReceiver
//
// The program's transport is a probe's ICMP sockets (IcmpTransport). Tests feed a transport of
// their own, whose datagrams come from a scripted network on a clock the test drives.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "probe/Asio.h"
#include "probe/IcmpSocket.h"
#include "probe/ProbeClock.h"

namespace quorvex {

class EchoTransport {
public:
    // One datagram as the socket delivered it (behind its IPv4 header on a raw IPv4 socket), who
    // sent it, and when it reached the host, on the probe's steady clock.
    using Receiver =
        std::function<void(std::span<const std::uint8_t> datagram,
                           const boost::asio::ip::address& sender, ProbeClock::TimePoint arrival)>;
    // An error the kernel reports about the requests (an errno: EHOSTUNREACH, ENETUNREACH, ...).
    using ProblemReceiver = std::function<void(int error)>;

    virtual ~EchoTransport() = default;

    // How datagrams arrive: behind their IPv4 header (raw) or without it (datagram).
    virtual IcmpSocketKind Kind() const = 0;
    // The identifier the requests to the target last connected to carry: on a datagram socket
    // the one the kernel gave the socket, on a raw socket one of its own, different from every
    // other probe's of the process.
    virtual std::uint16_t Identifier() const = 0;
    // Narrows what arrives to what the probe could match: datagrams from `target` (on a raw
    // socket Echo Replies only). Returns 0, or why it cannot be done (an errno: no route yet,
    // EAFNOSUPPORT for a family it has no socket of); until it succeeds nothing arrives.
    virtual int ConnectTo(const boost::asio::ip::address& target) = 0;
    // Sends `request` to `target`. Returns 0, or the errno the system refused it with (no route,
    // a full queue); such a request ends by its timeout, like one lost on the way.
    virtual int Send(std::span<const std::uint8_t> request,
                     const boost::asio::ip::address& target) = 0;
    // From now on hands every datagram that arrives to `receiver`, and every error the kernel
    // reports to `problem`, on the I/O thread. Once.
    virtual void StartReceiving(Receiver receiver, ProblemReceiver problem) = 0;
};

}  // namespace quorvex
