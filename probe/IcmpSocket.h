// The ICMP sockets the probes send and receive on, and the one choice of their kind per run.
//
// Linux offers two kinds for ICMP Echo, over IPv4 (IPPROTO_ICMP) and over IPv6 (IPPROTO_ICMPV6):
//   - datagram (SOCK_DGRAM, "ping sockets"): open to the groups that the sysctl
//     net.ipv4.ping_group_range names (for IPv6 too), without any capability. The kernel sets
//     the identifier of each request to the socket's own port, hands the socket only the replies
//     carrying it, and delivers the ICMP message without its IP header.
//   - raw (SOCK_RAW): needs CAP_NET_RAW. Every ICMP datagram of its family reaching the host is
//     offered to every raw socket; over IPv4 with its IPv4 header in front, over IPv6 without
//     (RFC 3542). The kernel computes every ICMPv6 checksum.
// Quorvex prefers datagram sockets and falls back to raw ones, like iputils ping; the kind is
// chosen once per run, by IPv4, and holds for both families.
#pragma once

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "probe/UniqueFd.h"

namespace quorvex {

enum class IcmpSocketKind { Datagram, Raw };
enum class IpFamily : std::uint8_t { V4, V6 };

// The sysctl drop-in that keeps unprivileged ICMP allowed for every group across boots, as the
// messages and --help suggest it.
inline constexpr const char* kPingGroupRangeDropIn = "/etc/sysctl.d/60-quorvex-ping.conf";

// "datagram" or "raw", as --help, the metrics and the messages name them.
std::string_view SocketKindName(IcmpSocketKind kind);

// Opens an ICMP socket of `kind` for `family`, close-on-exec, so no program this process starts
// inherits it. A raw socket is opened deaf: it queues nothing until TakeRepliesFrom() (until
// then, it would queue a copy of every ICMP datagram of the host, and a long list opened ahead
// of its lookups would fill every queue with the others' traffic). Throws
// boost::system::system_error when the system refuses (EAFNOSUPPORT: no IPv6 in this kernel).
UniqueFd OpenIcmpSocket(IcmpSocketKind kind, IpFamily family = IpFamily::V4);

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
