#include "probe/DelayTimeProbe.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <istream>
#include <random>
#include <span>

#include "probe/EchoMessage.h"
#include "probe/Ipv4Header.h"

namespace quorvex {

namespace {

// A reply to our 8-byte request behind the largest IPv4 header fits easily. A longer datagram is
// cut to this size by the kernel; only its headers are ever looked at, and they lie inside.
constexpr std::size_t kReceiveArea = 128;
static_assert(kReceiveArea >= Ipv4Header::kMaxSize + IcmpHeader::kSize);

// Where the worker reads each datagram. Handlers run one at a time per thread and the bytes are
// used up before the handler returns, so one area per thread serves every probe.
struct ReceiveArea {
    std::array<std::uint8_t, kReceiveArea> bytes;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control;
    sockaddr_in sender;
};

// Reads a received datagram where it lies.
class DatagramBuffer : public std::streambuf {
public:
    DatagramBuffer(std::uint8_t* data, std::size_t size) {
        char* begin = reinterpret_cast<char*>(data);
        setg(begin, begin, begin + size);
    }
};

// A connected ICMP socket learns of ICMP errors about its own requests (for instance a Port or
// Protocol Unreachable sent back by the target) as a pending socket error, which the next
// receive reports once and clears. The socket itself is still fine.
bool IsReportedIcmpError(const boost::system::error_code& error) {
    if (error.category() != boost::system::system_category()) return false;
    switch (error.value()) {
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

DelayTimeProbe::DelayTimeProbe(boost::asio::io_context& ioService, std::string targetText,
                               IcmpSocketKind kind, UniqueFd socket, HostLookup& lookup)
    : hostText(std::move(targetText)),
      kind_(kind),
      lookup_(lookup),
      targetEndpoint(boost::asio::ip::address_v4::any(), 0),
      senderEndpoint(boost::asio::ip::address_v4::any(), 0),
      icmpSocket(ioService),
      replyTimer(ioService),
      identifier_(kind == IcmpSocketKind::Datagram ? BindDatagramIdentifier(socket.get())
                                                   : NextRawIdentifier()) {
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    icmpSocket.assign(boost::asio::ip::icmp::v4(), socket.get());
    socket.release();
    Publish();
}

DelayTimeProbe::~DelayTimeProbe() = default;

void DelayTimeProbe::Start(Clock::duration delay) {
    boost::asio::post(replyTimer.get_executor(), [this, delay] {
        replyTimer.expires_after(delay);
        replyTimer.async_wait([this](const boost::system::error_code& error) {
            if (!error) Begin();
        });
    });
}

void DelayTimeProbe::Begin() {
    if (const auto address = LiteralAddress(hostText)) {
        StartProbing(*address);
    } else {
        LookUp(HostLookup::Priority::First);
    }
}

std::optional<boost::asio::ip::address_v4> DelayTimeProbe::LiteralAddress(const std::string& text) {
    boost::system::error_code notLiteral;
    const auto address = boost::asio::ip::make_address_v4(text, notLiteral);
    if (notLiteral) return std::nullopt;
    return address;
}

void DelayTimeProbe::LookUp(HostLookup::Priority priority) {
    if (statistics_.state != ProbeState::LookupFailed) {
        statistics_.state = ProbeState::Resolving;
        Publish();
    }
    if (!self_) self_ = std::make_shared<DelayTimeProbe*>(this);
    lookup_.Resolve(
        hostText,
        [self = std::weak_ptr<DelayTimeProbe*>(self_)](int error,
                                                       boost::asio::ip::address_v4 address) {
            if (const auto probe = self.lock()) (*probe)->OnLookedUp(error, address);
        },
        priority);
}

void DelayTimeProbe::OnLookedUp(int error, const boost::asio::ip::address_v4& address) {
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
    replyTimer.expires_after(kLookupRetry);
    replyTimer.async_wait([this](const boost::system::error_code& waitError) {
        if (!waitError) LookUp(HostLookup::Priority::Retry);
    });
}

void DelayTimeProbe::StartProbing(const boost::asio::ip::address_v4& address) {
    targetEndpoint = boost::asio::ip::icmp::endpoint(address, 0);
    statistics_.state = ProbeState::Probing;
    statistics_.lookupError = 0;
    Publish();
    NarrowSocketToTarget();
    SendEchoRequest();
    ReceiveNext();
}

void DelayTimeProbe::NarrowSocketToTarget() {
    // Connected, a socket is given only datagrams from the target: on raw sockets this spares
    // each probe the copies of every other probe's traffic, which would otherwise fill its
    // receive queue. ICMP_FILTER (raw(7)) drops all but Echo Replies too. Both drop only what
    // OnReceive would drop anyway. A connect fails only when there is no route to the target
    // yet; it is tried again before each request, and the socket stays deaf until then.
    boost::system::error_code error;
    icmpSocket.connect(targetEndpoint, error);
    connected_ = !error;
    if (!connected_) return;
    if (kind_ == IcmpSocketKind::Raw) {
        icmp_filter filter{};
        filter.data = ~(1U << ICMP_ECHOREPLY);
        ::setsockopt(icmpSocket.native_handle(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    // Opened deaf (IcmpSocket.h), the socket hears its target from now on.
    TakeRepliesFrom(icmpSocket.native_handle());
}

void DelayTimeProbe::SendEchoRequest() {
    if (!connected_) NarrowSocketToTarget();
    ++sequenceNumber;
    replied_ = false;
    const IcmpHeader request = MakeEchoRequest(identifier_, sequenceNumber);
    const auto& bytes = request.Bytes();
    sendTime = Clock::now();
    // A request the system refuses (no route, a full queue) is not reported: it ends by its
    // timeout and counts as lost, like one lost on the way.
    ::sendto(icmpSocket.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             targetEndpoint.data(), static_cast<socklen_t>(targetEndpoint.size()));
    ++statistics_.sentCount;
    Publish();
    replyTimer.expires_after(kReplyTimeout);
    replyTimer.async_wait([this](const boost::system::error_code& error) { OnReplyTimer(error); });
}

void DelayTimeProbe::OnReplyTimer(const boost::system::error_code& error) {
    if (!error) {
        ++statistics_.lostCount;
        Publish();
        SendEchoRequest();
        return;
    }
    // Cancelled by the request's reply: pause, then send the next request. Any other ending
    // (the probe is being torn down) ends the cycle.
    if (!replied_) return;
    replyTimer.expires_after(kPauseAfterReply);
    replyTimer.async_wait([this](const boost::system::error_code& pauseError) {
        if (!pauseError) SendEchoRequest();
    });
}

void DelayTimeProbe::ReceiveNext() {
    icmpSocket.async_wait(boost::asio::socket_base::wait_read,
                          [this](const boost::system::error_code& error) { OnReadable(error); });
}

void DelayTimeProbe::OnReadable(const boost::system::error_code& error) {
    if (error) return;  // the socket was closed: the probe is being torn down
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
    const ssize_t received = ::recvmsg(icmpSocket.native_handle(), &message, MSG_DONTWAIT);
    if (received < 0) {
        const int code = errno;
        if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) {
            ReceiveNext();
            return;
        }
        OnReceive({}, {code, boost::system::system_category()}, Clock::now());
        return;
    }
    senderEndpoint = boost::asio::ip::icmp::endpoint(
        boost::asio::ip::address_v4(ntohl(area.sender.sin_addr.s_addr)), 0);
    // MSG_TRUNC: a longer datagram was cut to the area; its headers are all that is read.
    OnReceive({area.bytes.data(), static_cast<std::size_t>(received)}, {}, ArrivalTime(message));
}

// The kernel stamps a datagram on arrival (SO_TIMESTAMPNS, on the wall clock); what it waited
// since, behind other probes' handlers, is taken off the time of reading, so a busy worker does not
// make delays read long.
DelayTimeProbe::Clock::time_point DelayTimeProbe::ArrivalTime(msghdr& message) {
    // The wall clock before the probe's clock: a pause between the two readings then makes the
    // arrival read late, never earlier than it was (and so never before the request left).
    timespec wall;
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const auto now = DelayTimeProbe::Clock::now();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        const auto waited = std::chrono::seconds(wall.tv_sec - stamp.tv_sec) +
                            std::chrono::nanoseconds(wall.tv_nsec - stamp.tv_nsec);
        // Anything else means the wall clock was set in between: then the reading time serves.
        if (waited >= waited.zero() && waited < DelayTimeProbe::kReplyTimeout)
            return now - std::chrono::duration_cast<DelayTimeProbe::Clock::duration>(waited);
    }
    return now;
}

void DelayTimeProbe::OnReceive(std::span<std::uint8_t> datagram,
                               const boost::system::error_code& error,
                               Clock::time_point receiveTime) {
    if (error) {
        if (IsReportedIcmpError(error)) ReceiveNext();
        // Any other receive error ends receiving; every later request ends by its timeout.
        return;
    }
    DatagramBuffer buffer(datagram.data(), datagram.size());
    std::istream stream(&buffer);
    const auto icmp = ReadIcmpDatagram(stream, kind_);

    // Only the first reply to a request counts: a copy of it (a duplicating network, a second
    // answer) is no reply to a request of its own and must not cut the pause short either.
    if (!replied_ && icmp && IsEchoReplyTo(*icmp, identifier_, sequenceNumber) &&
        senderEndpoint == targetEndpoint) {
        replied_ = true;
        if (!statistics_.answered) {
            statistics_.answered = true;
            Publish();
        }
        // The reply to request 1 only ends the wait: the first exchange also pays for ARP and
        // route set-up, so it is not counted.
        if (sequenceNumber > 1) RecordDelay(DelayMsBetween(sendTime, receiveTime));
        replyTimer.cancel();
    }
    ReceiveNext();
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
