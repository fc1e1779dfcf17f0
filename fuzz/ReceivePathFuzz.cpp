// Feeds arbitrary bytes, as a raw or a datagram socket for ICMP or ICMPv6 could deliver them,
// through the receive path: the IPv4 header read (raw IPv4 sockets only), the ICMP header read
// and the Echo Reply match (type 0, or 129 over IPv6). Each outcome is checked
// against the datagram's own bytes, so a parse that accepts a short or malformed datagram, or a
// match that looks at the wrong bytes, stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>

#include "probe/Asio.h"
#include "probe/EchoMessage.h"

namespace {

constexpr std::uint16_t kIdentifier = 0x1234;
constexpr std::uint16_t kSequenceNumber = 0x0102;

void Require(bool condition) {
    if (!condition) std::abort();
}

std::uint16_t At16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Parses `data` as a socket of `kind` for `family` delivers it and checks the outcome against
// the bytes.
void Check(const std::uint8_t* data, std::size_t size, quorvex::IcmpSocketKind kind,
           quorvex::IpFamily family) {
    // The same kind of stream over the received bytes that the probe reads.
    boost::asio::streambuf buffer;
    auto window = buffer.prepare(size);
    if (size > 0) std::memcpy(window.data(), data, size);
    buffer.commit(size);
    std::istream datagram(&buffer);

    const auto icmp = quorvex::ReadIcmpDatagram(datagram, kind, family);

    std::size_t headerLength = 0;
    bool wellFormed = size >= 8;
    // Raw ICMPv6 sockets deliver the message without its IPv6 header (RFC 3542).
    if (kind == quorvex::IcmpSocketKind::Raw && family == quorvex::IpFamily::V4) {
        headerLength = size > 0 ? (data[0] & 0x0F) * 4u : 0;
        wellFormed =
            size >= 20 && (data[0] >> 4) == 4 && headerLength >= 20 && size >= headerLength + 8;
    }
    Require(icmp.has_value() == wellFormed);
    if (!icmp) return;

    const std::uint8_t* header = data + headerLength;
    Require(icmp->Type() == header[0] && icmp->Code() == header[1]);
    Require(icmp->Checksum() == At16(header + 2));
    Require(icmp->Identifier() == At16(header + 4));
    Require(icmp->SequenceNumber() == At16(header + 6));

    const std::uint8_t replyType = family == quorvex::IpFamily::V6 ? 129 : 0;
    const bool reply = header[0] == replyType && At16(header + 4) == kIdentifier &&
                       At16(header + 6) == kSequenceNumber;
    Require(quorvex::IsEchoReplyTo(*icmp, kIdentifier, kSequenceNumber, family) == reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto family : {quorvex::IpFamily::V4, quorvex::IpFamily::V6}) {
        Check(data, size, quorvex::IcmpSocketKind::Raw, family);
        Check(data, size, quorvex::IcmpSocketKind::Datagram, family);
    }
    return 0;
}
