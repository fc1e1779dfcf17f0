#include "tests/support/Responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
// After <netinet/in.h>: IPV6_FLOWINFO, which glibc does not define.
#include <linux/in6.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <future>
#include <queue>
#include <thread>

#include "probe/IcmpTransport.h"

namespace quorvex::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kIcmpEchoRequest = 8;
constexpr std::size_t kIpv6HeaderSize = 40;
constexpr std::uint8_t kNextHeaderIcmp6 = 58;

struct Pending {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
    int fd;  // the endpoint it leaves from
    sockaddr_storage to;
    socklen_t toSize;
    std::size_t request;  // its index in the requests seen
    bool operator>(const Pending& other) const { return due > other.due; }
};

bool SetOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

// It reads the requests sent to its address and sends the answers that come from it.
struct Responder::Endpoint {
    sa_family_t family = AF_INET;
    int fd = -1;          // -1 when it could not be opened
    in6_addr address6{};  // IPv6: its address, for the checksums of the answers it sends
};

Responder::Endpoint Responder::OpenEndpoint(sa_family_t family, const std::string& address) {
    Endpoint endpoint;
    endpoint.family = family;
    sockaddr_storage local{};
    socklen_t localSize;
    int fd;
    bool ready;
    if (family == AF_INET) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        auto& in = reinterpret_cast<sockaddr_in&>(local);
        in.sin_family = AF_INET;
        ready = fd >= 0 && ::inet_pton(AF_INET, address.c_str(), &in.sin_addr) == 1;
        localSize = sizeof in;
    } else {
        fd = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        auto& in6 = reinterpret_cast<sockaddr_in6&>(local);
        in6.sin6_family = AF_INET6;
        ready = fd >= 0 && ::inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) == 1;
        endpoint.address6 = in6.sin6_addr;
        localSize = sizeof in6;
        // Echo Requests only; the hop limit and flow information to quote a request's header;
        // and no checksum from the kernel, so an answer can carry a wrong one (the kernel
        // computes it on ICMPv6 raw sockets unless told so at the SOL_RAW level, RFC 3542 3.1).
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &filter);
        ready = ready &&
                ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0 &&
                SetOption(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1) &&
                SetOption(fd, IPPROTO_IPV6, IPV6_FLOWINFO, 1) &&
                SetOption(fd, SOL_RAW, IPV6_CHECKSUM, -1);
    }
    if (!ready || ::bind(fd, reinterpret_cast<sockaddr*>(&local), localSize) != 0 ||
        !SetOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1)) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    endpoint.fd = fd;
    return endpoint;
}

namespace {

// One datagram as read, with what the kernel told of it.
struct Received {
    ssize_t size = -1;
    sockaddr_storage from{};
    socklen_t fromSize = sizeof from;
    int hopLimit = 64;           // ICMPv6: the request's hop limit on arrival
    std::uint32_t flowInfo = 0;  // ICMPv6: traffic class and flow label, network byte order
    Clock::time_point arrived;   // the kernel's arrival stamp, on the steady clock
    Clock::time_point read;
};

Received ReceiveStamped(int fd, std::uint8_t* buffer, std::size_t size) {
    Received received;
    iovec part{buffer, size};
    alignas(cmsghdr) char control[256];
    msghdr message{};
    message.msg_name = &received.from;
    message.msg_namelen = received.fromSize;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    received.size = ::recvmsg(fd, &message, 0);
    received.arrived = IcmpTransport::ArrivalTime(message);
    received.read = Clock::now();
    received.fromSize = message.msg_namelen;
    if (received.size < 0) return received;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IPV6) continue;
        if (c->cmsg_type == IPV6_HOPLIMIT)
            std::memcpy(&received.hopLimit, CMSG_DATA(c), sizeof received.hopLimit);
        else if (c->cmsg_type == IPV6_FLOWINFO)
            std::memcpy(&received.flowInfo, CMSG_DATA(c), sizeof received.flowInfo);
    }
    return received;
}

// The kernel stamps a packet on arrival only while some socket of the machine asks for stamps.
// The first to ask switches that on in deferred work (net_enable_timestamp), and the last to go
// switches it off the same way; meanwhile packets are stamped as they are read, as if the
// responder had read them at once. So a socket asks for stamps for the rest of this process's
// life, and the first responder waits until a datagram over loopback reads as stamped on arrival.
// Empty when stamps come from arrival; else why not.
std::string KeepArrivalStampsOn() {
    static const std::string outcome = []() -> std::string {
        const int keeper = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // never closed
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof self;
        if (keeper < 0 || !SetOption(keeper, SOL_SOCKET, SO_TIMESTAMPNS, 1) ||
            ::bind(keeper, reinterpret_cast<sockaddr*>(&self), size) != 0 ||
            ::getsockname(keeper, reinterpret_cast<sockaddr*>(&self), &size) != 0)
            return std::string("cannot open a socket for arrival stamps: ") + std::strerror(errno);
        constexpr auto kHeld = std::chrono::milliseconds(2);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            const char byte = 0;
            ::sendto(keeper, &byte, 1, 0, reinterpret_cast<sockaddr*>(&self), size);
            // Read it a little late: stamped on arrival, it reads at least that much old.
            std::this_thread::sleep_for(kHeld);
            char data;
            iovec part{&data, 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            if (::recvmsg(keeper, &message, MSG_DONTWAIT) != 1) continue;
            const auto age = Clock::now() - IcmpTransport::ArrivalTime(message);
            if (age >= kHeld / 2) return {};
        }
        return "the kernel stamps no packet on arrival within 5 s";
    }();
    return outcome;
}

std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The IPv6 packet that carried the ICMPv6 message `message`, its header rebuilt from what the
// kernel told of it (a raw ICMPv6 socket reads no IPv6 header), for an error to quote.
std::vector<std::uint8_t> RebuildPacket(const Received& received, const in6_addr& destination,
                                        std::span<const std::uint8_t> message) {
    std::vector<std::uint8_t> packet(kIpv6HeaderSize);
    std::uint32_t first = ntohl(received.flowInfo) & 0x0FFFFFFF;  // traffic class, flow label
    first |= 6u << 28;                                            // version
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<std::uint8_t>(first >> (24 - 8 * i));
    packet[4] = static_cast<std::uint8_t>(message.size() >> 8);  // payload length
    packet[5] = static_cast<std::uint8_t>(message.size());
    packet[6] = kNextHeaderIcmp6;
    packet[7] = static_cast<std::uint8_t>(received.hopLimit);
    const auto& from = reinterpret_cast<const sockaddr_in6&>(received.from);
    std::memcpy(packet.data() + 8, from.sin6_addr.s6_addr, 16);
    std::memcpy(packet.data() + 24, destination.s6_addr, 16);
    packet.insert(packet.end(), message.begin(), message.end());
    return packet;
}

}  // namespace

Responder::Responder(const TestHost& host, Script script)
    : host_(host), script_(std::move(script)) {
    const int netnsFd = host_.OpenNamespace();
    if (netnsFd < 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        error_ = "cannot open the test host's namespace";
        if (netnsFd >= 0) ::close(netnsFd);
        return;
    }
    std::promise<std::string> started;
    auto startError = started.get_future();
    thread_ = std::thread([this, netnsFd, started = std::move(started)]() mutable {
        // setns(2) moves only this thread into the test host's namespace; the sockets opened
        // afterwards belong to it.
        std::string error;
        std::vector<Endpoint> endpoints;
        if (::setns(netnsFd, CLONE_NEWNET) != 0) {
            error = std::string("setns failed: ") + std::strerror(errno);
        } else {
            endpoints.push_back(OpenEndpoint(AF_INET, host_.Address()));
            endpoints.push_back(OpenEndpoint(AF_INET, host_.SecondAddress()));
            if (host_.Ipv6OnLink()) {
                endpoints.push_back(OpenEndpoint(AF_INET6, host_.Address6()));
                endpoints.push_back(OpenEndpoint(AF_INET6, host_.SecondAddress6()));
            }
            if (std::any_of(endpoints.begin(), endpoints.end(),
                            [](const Endpoint& e) { return e.fd < 0; }))
                error = "cannot open raw sockets in the test host";
            else
                error = KeepArrivalStampsOn();
        }
        ::close(netnsFd);
        // Answers leave when due to a few microseconds, not the default 50 us of timer slack
        // later, and before the work of a loaded machine (real-time priority, which root may
        // take; else as it is): sub-millisecond delays are scripted.
        ::prctl(PR_SET_TIMERSLACK, 1UL);
        const sched_param realTime{.sched_priority = 1};
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realTime);
        started.set_value(error);
        if (error.empty()) Run(endpoints);
        for (const Endpoint& e : endpoints)
            if (e.fd >= 0) ::close(e.fd);
    });
    error_ = startError.get();
}

Responder::~Responder() {
    if (stopPipe_[1] >= 0) {
        const char stop = 1;
        [[maybe_unused]] auto written = ::write(stopPipe_[1], &stop, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
}

std::vector<SeenRequest> Responder::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool Responder::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void Responder::Run(const std::vector<Endpoint>& endpoints) {
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
    // Where fromSecondAddress answers leave from: the endpoints come as the constructor opens
    // them, the main and the second address of IPv4, then of IPv6.
    const auto second = [&](sa_family_t family) -> const Endpoint& {
        return family == AF_INET ? endpoints[1] : endpoints[3];
    };
    std::vector<pollfd> fds;
    for (const Endpoint& e : endpoints) fds.push_back({e.fd, POLLIN, 0});
    fds.push_back({stopPipe_[0], POLLIN, 0});

    for (;;) {
        // Send what is due, then sleep until the next answer is due or a datagram arrives.
        const auto now = Clock::now();
        while (!pending.empty() && pending.top().due <= now) {
            const Pending& p = pending.top();
            // Stamped before sendto, which on the test link also delivers the datagram: the
            // moment the answer leaves.
            const auto leaving = Clock::now();
            ::sendto(p.fd, p.bytes.data(), p.bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&p.to), p.toSize);
            {
                std::lock_guard lock(mutex_);
                SeenRequest& request = requests_[p.request];
                if (!request.answeredAfter) request.answeredAfter = leaving - request.at;
            }
            pending.pop();
        }
        timespec wait{1, 0};
        if (!pending.empty()) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(pending.top().due -
                                                                                 Clock::now())
                                .count();
            wait = ns <= 0 ? timespec{0, 0} : timespec{ns / 1000000000, ns % 1000000000};
        }
        if (::ppoll(fds.data(), fds.size(), &wait, nullptr) < 0 && errno != EINTR) break;
        if (fds.back().revents) break;

        for (std::size_t i = 0; i < endpoints.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const Endpoint& at = endpoints[i];
            std::uint8_t datagram[65536];
            const Received received = ReceiveStamped(at.fd, datagram, sizeof datagram);
            if (received.size < 0) continue;
            const auto n = static_cast<std::size_t>(received.size);

            SeenRequest request;
            request.family = at.family;
            request.at = received.arrived;
            request.readAfter = received.read - received.arrived;
            std::vector<std::uint8_t> packet;  // the whole request, IP header included
            std::size_t ipHeaderLength = 0;
            char text[INET6_ADDRSTRLEN];
            if (at.family == AF_INET) {
                // A raw IPv4 socket reads the IPv4 header too.
                if (n < 20 || received.from.ss_family != AF_INET) continue;
                ipHeaderLength = (datagram[0] & 0x0F) * 4u;
                if (n < ipHeaderLength + 8 || datagram[ipHeaderLength] != kIcmpEchoRequest)
                    continue;
                packet.assign(datagram, datagram + n);
                request.from = ::inet_ntop(
                    AF_INET, &reinterpret_cast<const sockaddr_in&>(received.from).sin_addr, text,
                    sizeof text);
            } else {
                if (n < 8 || datagram[0] != ICMP6_ECHO_REQUEST ||
                    received.from.ss_family != AF_INET6)
                    continue;
                packet = RebuildPacket(received, at.address6, {datagram, n});
                ipHeaderLength = kIpv6HeaderSize;
                request.from = ::inet_ntop(
                    AF_INET6, &reinterpret_cast<const sockaddr_in6&>(received.from).sin6_addr, text,
                    sizeof text);
            }
            request.identifier = Read16(packet.data() + ipHeaderLength + 4);
            request.sequenceNumber = Read16(packet.data() + ipHeaderLength + 6);

            std::size_t index;
            {
                std::lock_guard lock(mutex_);
                index = requests_.size();
                requests_.push_back(request);
            }
            seen_.notify_all();
            for (const Answer& answer : script_(request, index)) {
                const Endpoint& from = answer.fromSecondAddress ? second(at.family) : at;
                Pending p{
                    received.arrived + std::chrono::duration_cast<Clock::duration>(answer.delay),
                    {},
                    from.fd,
                    received.from,
                    received.fromSize,
                    index};
                if (at.family == AF_INET)
                    p.bytes = BuildAnswer(answer, request, packet, ipHeaderLength);
                else
                    p.bytes = BuildAnswer6(
                        answer, request, packet, from.address6,
                        reinterpret_cast<const sockaddr_in6&>(received.from).sin6_addr);
                pending.push(std::move(p));
            }
        }
    }
}

}  // namespace quorvex::test
