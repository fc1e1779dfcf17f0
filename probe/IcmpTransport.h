// A probe's ICMP socket: sends its requests, reads every datagram that reaches it with the
// kernel's arrival stamp, and passes over what the kernel reports about its own requests.
#pragma once

#include <sys/socket.h>

#include "probe/EchoTransport.h"

namespace quorvex {

class IcmpTransport final : public EchoTransport {
public:
    // Takes over `socket`, an open ICMP socket of `kind` (see IcmpSocket.h). On a datagram socket
    // binds it, which gives it its identifier. Throws boost::system::system_error when the socket
    // cannot be bound or join the I/O context.
    IcmpTransport(boost::asio::io_context& io, IcmpSocketKind kind, UniqueFd socket);

    IcmpSocketKind Kind() const override { return kind_; }
    std::uint16_t Identifier() const override { return identifier_; }
    bool ConnectTo(const boost::asio::ip::address& target) override;
    void Send(std::span<const std::uint8_t> request,
              const boost::asio::ip::address& target) override;
    void StartReceiving(Receiver receiver) override;

    // When a datagram just read with `message` reached the host, on the steady clock: the
    // kernel's arrival stamp (SO_TIMESTAMPNS, on the wall clock) carried over; the time of
    // reading when there is no stamp or the wall clock was set in between. What the datagram
    // waited behind other probes' work is thus not counted in its delay.
    static ProbeClock::TimePoint ArrivalTime(msghdr& message);

private:
    void ReceiveNext();
    void OnReadable(const boost::system::error_code& error);

    const IcmpSocketKind kind_;
    boost::asio::ip::icmp::socket socket_;
    const std::uint16_t identifier_;
    Receiver receiver_;
};

}  // namespace quorvex
