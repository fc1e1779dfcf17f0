// A probe's ICMP sockets: one for IPv4 and one for IPv6 targets (either may be missing). Sends
// the probe's requests on the one of its target's family, reads every datagram that reaches
// either with the kernel's arrival stamp, and passes on what the kernel reports about the
// requests.
#pragma once

#include <sys/socket.h>

#include <array>
#include <optional>

#include "probe/EchoTransport.h"

namespace quorvex {

class IcmpTransport final : public EchoTransport {
public:
    // Takes over `v4` and `v6`, open ICMP sockets of `kind` for IPv4 and IPv6 (see IcmpSocket.h);
    // either may be empty. Binds a datagram socket, which gives it its identifier. Throws
    // boost::system::system_error when a socket cannot be bound or join the I/O context.
    IcmpTransport(boost::asio::io_context& io, IcmpSocketKind kind, UniqueFd v4,
                  UniqueFd v6 = UniqueFd());

    IcmpSocketKind Kind() const override { return kind_; }
    std::uint16_t Identifier() const override { return sides_[current_].identifier; }
    int ConnectTo(const boost::asio::ip::address& target) override;
    int Send(std::span<const std::uint8_t> request,
             const boost::asio::ip::address& target) override;
    void StartReceiving(Receiver receiver, ProblemReceiver problem) override;

    // When a datagram just read with `message` reached the host, on the steady clock: the
    // kernel's arrival stamp (SO_TIMESTAMPNS, on the wall clock) carried over; the time of
    // reading when there is no stamp or the wall clock was set in between. What the datagram
    // waited behind other probes' work is thus not counted in its delay.
    static ProbeClock::TimePoint ArrivalTime(msghdr& message);

private:
    struct Side {
        std::optional<boost::asio::ip::icmp::socket> socket;
        std::uint16_t identifier = 0;
    };
    static std::size_t SideOf(const boost::asio::ip::address& address) {
        return address.is_v6() ? 1 : 0;
    }
    void ReceiveNext(std::size_t side);
    void OnReadable(std::size_t side, const boost::system::error_code& error);

    const IcmpSocketKind kind_;
    std::array<Side, 2> sides_;  // IPv4, IPv6
    std::size_t current_ = 0;    // the side of the target last connected to
    Receiver receiver_;
    ProblemReceiver problem_;
};

}  // namespace quorvex
