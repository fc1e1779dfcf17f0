// The ICMP sockets the probes send and receive on, and the one choice of their kind per run.
//
// Linux offers two kinds for ICMP Echo over IPv4:
//   - datagram (SOCK_DGRAM, IPPROTO_ICMP, "ping sockets"): open to the groups that the sysctl
//     net.ipv4.ping_group_range names, without any capability. The kernel sets the identifier
//     of each request to the socket's own port, hands the socket only the replies carrying it,
//     and delivers the ICMP message without its IPv4 header.
//   - raw (SOCK_RAW, IPPROTO_ICMP): needs CAP_NET_RAW. Every ICMP datagram reaching the host is
//     offered to every raw ICMP socket, IPv4 header in front.
// Quorvex prefers datagram sockets and falls back to raw ones, like iputils ping.
#pragma once

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <string>
#include <string_view>

namespace quorvex {

enum class IcmpSocketKind { Datagram, Raw };

// The sysctl drop-in that keeps unprivileged ICMP allowed for every group across boots, as the
// messages and --help suggest it.
inline constexpr const char* kPingGroupRangeDropIn = "/etc/sysctl.d/60-quorvex-ping.conf";

// "datagram" or "raw", as --help, the metrics and the messages name them.
std::string_view SocketKindName(IcmpSocketKind kind);

// Owns a file descriptor and closes it when destroyed.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept;

private:
    int fd_ = -1;
};

// Opens an ICMP-over-IPv4 socket of `kind`, close-on-exec, so no program this process starts
// inherits it. A raw socket is opened deaf: it queues nothing until TakeRepliesFrom() (until
// then, it would queue a copy of every ICMP datagram of the host, and a long list opened ahead
// of its lookups would fill every queue with the others' traffic). Throws
// boost::system::system_error when the system refuses.
UniqueFd OpenIcmpSocket(IcmpSocketKind kind);

// Lets a socket opened by OpenIcmpSocket() queue datagrams again, once the caller has narrowed
// it to its target (connect, ICMP_FILTER).
void TakeRepliesFrom(int socket);

// Why this process can open neither kind of ICMP socket: both refusals.
class NoIcmpSocket : public boost::system::system_error {
public:
    NoIcmpSocket(boost::system::error_code datagramError, boost::system::error_code rawError);
    const boost::system::error_code datagramError;
    const boost::system::error_code rawError;  // also the code of the system_error base
};

// The kind this process can open, tried by opening one: datagram first, then raw. Throws
// NoIcmpSocket when neither opens.
IcmpSocketKind ChooseIcmpSocketKind();

}  // namespace quorvex
