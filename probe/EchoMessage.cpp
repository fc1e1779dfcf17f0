/*
 * Builds Echo Request headers and writes them with their body, reads a received datagram down to
 * its ICMP header, and matches that header against a sent request. A reply matches only when
 * IsEchoReplyTo gets the same identifier, sequence number and family the request was made with.
 */
#include "probe/EchoMessage.h"

#include <ostream>

#include "probe/Ipv4Header.h"

namespace quorvex {

IcmpHeader MakeEchoRequest(std::uint16_t identifier, std::uint16_t sequenceNumber,
                           std::string_view body, IpFamily family) {
    IcmpHeader header;
    header.SetType(family == IpFamily::V6 ? IcmpHeader::kEchoRequestV6 : IcmpHeader::kEchoRequest);
    header.SetCode(0);
    header.SetIdentifier(identifier);
    header.SetSequenceNumber(sequenceNumber);
    if (family == IpFamily::V4) ComputeChecksum(header, body.begin(), body.end());
    return header;
}

void WriteEchoRequest(boost::asio::streambuf& out, std::uint16_t identifier,
                      std::uint16_t sequenceNumber, std::string_view body) {
    std::ostream os(&out);
    // The header is built from the same body that follows it, so its IPv4 checksum covers exactly
    // the bytes written next.
    os << MakeEchoRequest(identifier, sequenceNumber, body);
    os.write(body.data(), static_cast<std::streamsize>(body.size()));
}

std::optional<IcmpHeader> ReadIcmpDatagram(std::istream& datagram, IcmpSocketKind kind,
                                           IpFamily family) {
    Ipv4Header ipv4;
    IcmpHeader icmp;
    // The IPv4 header is read only to move the stream past it; none of its fields are used.
    if (kind == IcmpSocketKind::Raw && family == IpFamily::V4) datagram >> ipv4;
    datagram >> icmp;
    if (datagram.fail() || datagram.bad()) return std::nullopt;
    return icmp;
}

bool IsEchoReplyTo(const IcmpHeader& icmp, std::uint16_t identifier, std::uint16_t sequenceNumber,
                   IpFamily family) {
    const std::uint8_t reply =
        family == IpFamily::V6 ? IcmpHeader::kEchoReplyV6 : IcmpHeader::kEchoReply;
    return icmp.Type() == reply && icmp.Identifier() == identifier &&
           icmp.SequenceNumber() == sequenceNumber;
}

}  // namespace quorvex
