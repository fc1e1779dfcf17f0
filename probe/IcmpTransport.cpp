#include "probe/IcmpTransport.h"

#include <linux/icmp.h>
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
    sockaddr_in sender;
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
// kernel pick one that no other ICMP datagram socket holds.
std::uint16_t BindDatagramIdentifier(int fd) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "bind");
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "getsockname");
    return ntohs(local.sin_port);
}

}  // namespace

IcmpTransport::IcmpTransport(boost::asio::io_context& io, IcmpSocketKind kind, UniqueFd socket)
    : kind_(kind),
      socket_(io),
      identifier_(kind == IcmpSocketKind::Datagram ? BindDatagramIdentifier(socket.get())
                                                   : NextRawIdentifier()) {
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    socket_.assign(boost::asio::ip::icmp::v4(), socket.get());
    socket.release();
}

bool IcmpTransport::ConnectTo(const boost::asio::ip::address& target) {
    // Connected, a socket is given only datagrams from the target: on raw sockets this spares
    // each probe the copies of every other probe's traffic, which would otherwise fill its
    // receive queue. ICMP_FILTER (raw(7)) drops all but Echo Replies too. Both drop only what
    // the probe would drop anyway. A connect fails only when there is no route to the target yet.
    boost::system::error_code error;
    socket_.connect(boost::asio::ip::icmp::endpoint(target, 0), error);
    if (error) return false;
    if (kind_ == IcmpSocketKind::Raw) {
        icmp_filter filter{};
        filter.data = ~(1U << ICMP_ECHOREPLY);
        ::setsockopt(socket_.native_handle(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    // Opened deaf (IcmpSocket.h), the socket hears its target from now on.
    TakeRepliesFrom(socket_.native_handle());
    return true;
}

void IcmpTransport::Send(std::span<const std::uint8_t> request,
                         const boost::asio::ip::address& target) {
    const boost::asio::ip::icmp::endpoint to(target, 0);
    ::sendto(socket_.native_handle(), request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             to.data(), static_cast<socklen_t>(to.size()));
}

void IcmpTransport::StartReceiving(Receiver receiver) {
    receiver_ = std::move(receiver);
    ReceiveNext();
}

void IcmpTransport::ReceiveNext() {
    socket_.async_wait(boost::asio::socket_base::wait_read,
                       [this](const boost::system::error_code& error) { OnReadable(error); });
}

void IcmpTransport::OnReadable(const boost::system::error_code& error) {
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
    const ssize_t received = ::recvmsg(socket_.native_handle(), &message, MSG_DONTWAIT);
    if (received < 0) {
        const int code = errno;
        // Any other receive error ends receiving; every later request ends by its timeout.
        if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR || IsReportedIcmpError(code))
            ReceiveNext();
        return;
    }
    const boost::asio::ip::address_v4 sender(ntohl(area.sender.sin_addr.s_addr));
    // MSG_TRUNC: a longer datagram was cut to the area; its headers are all that is read.
    receiver_({area.bytes.data(), static_cast<std::size_t>(received)}, sender,
              ArrivalTime(message));
    ReceiveNext();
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
