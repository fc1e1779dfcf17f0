#include "probe/IcmpTransport.h"

#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <random>

#include "probe/IcmpHeader.h"
#include "probe/Ipv4Header.h"

namespace quorvex {

namespace {

// A reply to our 8-byte request behind the largest IPv4 header fits easily. A longer datagram is
// cut to this size by the kernel; only its headers are ever looked at, and they lie inside.
constexpr std::size_t kReceiveArea = 128;
static_assert(kReceiveArea >= Ipv4Header::kMaxSize + IcmpHeader::kSize);

// Where the I/O thread reads each datagram. Handlers run one at a time per thread and the bytes
// are used up before the handler returns, so one area per thread serves every probe.
struct ReceiveArea {
    std::array<std::uint8_t, kReceiveArea> bytes;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control;
    sockaddr_storage sender;
};

// A connected ICMP socket learns of ICMP errors about its own requests (for instance a Port or
// Protocol Unreachable sent back by the target) as a pending socket error, which the next
// receive reports once and clears. The socket itself is still fine.
bool IsReportedIcmpError(int error) {
    switch (error) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENONET:
        case EPROTO:
        case ENOPROTOOPT:
        case EACCES:
        case EOPNOTSUPP:
        case EMSGSIZE:
            return true;
        default:
            return false;
    }
}

// On raw sockets every probe of the process sees the replies to every other probe of the same
// target, so each needs an identifier of its own. Counting on from a random start keeps them
// apart within the process and makes a clash with another process's unlikely.
std::uint16_t NextRawIdentifier() {
    static std::atomic<std::uint16_t> next = [] {
        try {
            return static_cast<std::uint16_t>(std::random_device{}());
        } catch (const std::exception&) {
            return static_cast<std::uint16_t>(::getpid() ^ ::time(nullptr));
        }
    }();
    return next.fetch_add(1, std::memory_order_relaxed);
}

// The identifier the kernel uses on a datagram socket: its port. Binding to port 0 makes the
// kernel pick one that no other ICMP datagram socket of the family holds.
std::uint16_t BindDatagramIdentifier(int fd, bool v6) {
    sockaddr_storage local{};
    local.ss_family = v6 ? AF_INET6 : AF_INET;
    const socklen_t size = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), size) != 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "bind");
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "getsockname");
    return ntohs(v6 ? reinterpret_cast<const sockaddr_in6&>(local).sin6_port
                    : reinterpret_cast<const sockaddr_in&>(local).sin_port);
}

// The address a datagram came from.
boost::asio::ip::address SenderOf(const sockaddr_storage& sender) {
    if (sender.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sender);
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, bytes.size());
        return boost::asio::ip::address_v6(bytes, in6.sin6_scope_id);
    }
    const auto& in = reinterpret_cast<const sockaddr_in&>(sender);
    return boost::asio::ip::address_v4(ntohl(in.sin_addr.s_addr));
}

}  // namespace

IcmpTransport::IcmpTransport(boost::asio::io_context& io, IcmpSocketKind kind, UniqueFd v4,
                             UniqueFd v6)
    : kind_(kind) {
    const std::uint16_t rawIdentifier = kind == IcmpSocketKind::Raw ? NextRawIdentifier() : 0;
    UniqueFd* sockets[] = {&v4, &v6};
    for (std::size_t side = 0; side < sides_.size(); ++side) {
        UniqueFd& socket = *sockets[side];
        if (!socket) continue;
        sides_[side].identifier = kind == IcmpSocketKind::Datagram
                                      ? BindDatagramIdentifier(socket.get(), side == 1)
                                      : rawIdentifier;
        const int on = 1;
        ::setsockopt(socket.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sides_[side].socket.emplace(io);
        sides_[side].socket->assign(
            side == 1 ? boost::asio::ip::icmp::v6() : boost::asio::ip::icmp::v4(), socket.get());
        socket.release();
    }
    if (!sides_[0].socket && sides_[1].socket) current_ = 1;
}

int IcmpTransport::ConnectTo(const boost::asio::ip::address& target) {
    const std::size_t side = SideOf(target);
    if (!sides_[side].socket) return EAFNOSUPPORT;
    current_ = side;
    // Connected, a socket is given only datagrams from the target: on raw sockets this spares
    // each probe the copies of every other probe's traffic, which would otherwise fill its
    // receive queue. A raw socket's ICMP filter (raw(7), ICMP6_FILTER of RFC 3542) drops all but
    // Echo Replies too. Both drop only what the probe would drop anyway. A connect fails only
    // when there is no route to the target yet.
    boost::asio::ip::icmp::socket& socket = *sides_[side].socket;
    boost::system::error_code error;
    socket.connect(boost::asio::ip::icmp::endpoint(target, 0), error);
    if (error) return error.value();
    if (kind_ == IcmpSocketKind::Raw && side == 0) {
        icmp_filter filter{};
        filter.data = ~(1U << ICMP_ECHOREPLY);
        ::setsockopt(socket.native_handle(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    } else if (kind_ == IcmpSocketKind::Raw) {
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
        ::setsockopt(socket.native_handle(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
    // Opened deaf (IcmpSocket.h), the socket hears its target from now on.
    TakeRepliesFrom(socket.native_handle());
    return 0;
}

int IcmpTransport::Send(std::span<const std::uint8_t> request,
                        const boost::asio::ip::address& target) {
    const std::size_t side = SideOf(target);
    if (!sides_[side].socket) return EAFNOSUPPORT;
    const boost::asio::ip::icmp::endpoint to(target, 0);
    if (::sendto(sides_[side].socket->native_handle(), request.data(), request.size(),
                 MSG_DONTWAIT | MSG_NOSIGNAL, to.data(), static_cast<socklen_t>(to.size())) < 0)
        return errno;
    return 0;
}

void IcmpTransport::StartReceiving(Receiver receiver, ProblemReceiver problem) {
    receiver_ = std::move(receiver);
    problem_ = std::move(problem);
    for (std::size_t side = 0; side < sides_.size(); ++side)
        if (sides_[side].socket) ReceiveNext(side);
}

void IcmpTransport::ReceiveNext(std::size_t side) {
    sides_[side].socket->async_wait(
        boost::asio::socket_base::wait_read,
        [this, side](const boost::system::error_code& error) { OnReadable(side, error); });
}

void IcmpTransport::OnReadable(std::size_t side, const boost::system::error_code& error) {
    if (error) return;  // the socket was closed: the transport is going away
    thread_local ReceiveArea area;
    iovec data{area.bytes.data(), area.bytes.size()};
    msghdr message{};
    message.msg_name = &area.sender;
    message.msg_namelen = sizeof area.sender;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = area.control.data();
    message.msg_controllen = area.control.size();
    // One datagram per wake-up: the next wait re-arms the socket in epoll, which reports a
    // datagram still queued at once.
    const ssize_t received =
        ::recvmsg(sides_[side].socket->native_handle(), &message, MSG_DONTWAIT);
    if (received < 0) {
        const int code = errno;
        if (IsReportedIcmpError(code)) problem_(code);
        // Any other receive error ends receiving; every later request ends by its timeout.
        if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR || IsReportedIcmpError(code))
            ReceiveNext(side);
        return;
    }
    // MSG_TRUNC: a longer datagram was cut to the area; its headers are all that is read.
    receiver_({area.bytes.data(), static_cast<std::size_t>(received)}, SenderOf(area.sender),
              ArrivalTime(message));
    ReceiveNext(side);
}

ProbeClock::TimePoint IcmpTransport::ArrivalTime(msghdr& message) {
    // The wall clock before the steady clock: a pause between the two readings then makes the
    // arrival read late, never earlier than it was (and so never before the request left).
    timespec wall;
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const auto now = ProbeClock::Clock::now();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        const auto waited = std::chrono::seconds(wall.tv_sec - stamp.tv_sec) +
                            std::chrono::nanoseconds(wall.tv_nsec - stamp.tv_nsec);
        // Anything else means the wall clock was set in between: then the reading time serves.
        // A stamp a minute old is no arrival a probe still waits for either.
        if (waited >= waited.zero() && waited < std::chrono::minutes(1))
            return now - std::chrono::duration_cast<ProbeClock::Duration>(waited);
    }
    return now;
}

}  // namespace quorvex
