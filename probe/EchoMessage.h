// The two stream operations of an echo exchange: serialising an Echo Request and parsing a
// received datagram (IPv4 header, then ICMP header, as a raw socket delivers it; a datagram
// socket delivers the ICMP message alone).
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string_view>

#include "probe/Asio.h"
#include "probe/IcmpHeader.h"
#include "probe/IcmpSocket.h"

namespace quorvex {

// The header of an Echo Request: type 8 (ICMP) or 128 (ICMPv6), code 0, the identifier and
// sequence number given, and over IPv4 the checksum over the header and `body`. The ICMPv6
// checksum covers a pseudo-header of the addresses, which the kernel fills in; it stays 0 here.
IcmpHeader MakeEchoRequest(std::uint16_t identifier, std::uint16_t sequenceNumber,
                           std::string_view body = {}, IpFamily family = IpFamily::V4);

// Appends the Echo Request (type 8, code 0, checksum over header and body) to `out`: the
// 8 header bytes, then the body.
void WriteEchoRequest(boost::asio::streambuf& out, std::uint16_t identifier,
                      std::uint16_t sequenceNumber, std::string_view body = {});

// Reads the IPv4 header (raw IPv4 sockets only) and then the ICMP header from `datagram`, a
// datagram as a socket of `kind` for `family` delivers it. Returns the ICMP header when the
// stream is afterwards neither failed nor bad (end-of-file alone is fine); no ICMP field is
// checked here.
std::optional<IcmpHeader> ReadIcmpDatagram(std::istream& datagram,
                                           IcmpSocketKind kind = IcmpSocketKind::Raw,
                                           IpFamily family = IpFamily::V4);

// True for the Echo Reply (type 0, or 129 over IPv6) that answers the request (identifier,
// sequenceNumber). Code and checksum are not looked at: a reply with either wrong still counts.
bool IsEchoReplyTo(const IcmpHeader& icmp, std::uint16_t identifier, std::uint16_t sequenceNumber,
                   IpFamily family = IpFamily::V4);

}  // namespace quorvex
