/*
 * Builds the ICMP messages a scripted test responder sends back for a probe's echo request. A
 * Script maps each seen request to a list of Answers. AnswerAfter yields one echo reply after a
 * delay, and AnswerNothing yields none. BuildAnswer turns an Answer into ICMPv4 bytes from the
 * received IPv4 datagram, and BuildAnswer6 turns one into ICMPv6 bytes from the received IPv6
 * packet. Fields of Answer choose the type, the code, an identifier one off, another sequence
 * number, zero padding and a spoiled checksum.
 */
#include "tests/support/EchoScript.h"

#include <algorithm>

#include "probe/IcmpHeader.h"

namespace quorvex::test {

namespace {

// An ICMPv6 Echo message (RFC 4443 4.1, 4.2), multi-byte fields big-endian:
//
//  0               8               16                              31
//  +---------------+---------------+-------------------------------+
//  |     Type      |     Code      |           Checksum            |
//  +---------------+---------------+-------------------------------+
//  |          Identifier           |        Sequence number        |
//  +-------------------------------+-------------------------------+
//  |  Data ...
//
// An error (RFC 4443 2.1, 3) holds 32 bits unused (or an MTU, a pointer) where Echo messages
// hold the identifier and sequence number, then as much of the invoking packet as fits.
constexpr std::uint8_t kIcmp6EchoReply = 129;
// Under RFC 4443 2.1, types 0 to 127 are errors and types 128 to 255 are informational.
constexpr std::uint8_t kIcmp6FirstInformational = 128;  // types below are errors
constexpr std::size_t kIcmp6HeaderSize = 8;
constexpr std::size_t kIpv6HeaderSize = 40;
// An error quotes at most 1280 - 40 - 8 = 1232 bytes, so the whole error still fits the minimum
// MTU.
constexpr std::size_t kIpv6MinimumMtu = 1280;  // RFC 8200 5
constexpr std::uint8_t kNextHeaderIcmp6 = 58;

// The Internet checksum (RFC 1071) of `message` behind the IPv6 pseudo-header: source,
// destination, upper-layer length (32 bits), three zero bytes, next header (RFC 8200 8.1).
std::uint16_t Icmp6Checksum(const in6_addr& source, const in6_addr& destination,
                            std::span<const std::uint8_t> message) {
    // Carries collect in the upper 16 bits and are folded in at the end.
    std::uint32_t sum = 0;
    // Bytes are paired into big-endian 16-bit words, and an odd last byte is padded with zero:
    // {0x12, 0x34, 0x56} adds 0x1234 and 0x5600.
    const auto add = [&sum](std::span<const std::uint8_t> bytes) {
        for (std::size_t i = 0; i < bytes.size(); i += 2)
            sum += static_cast<std::uint32_t>(bytes[i] << 8) |
                   (i + 1 < bytes.size() ? bytes[i + 1] : 0u);
    };
    add({source.s6_addr, 16});
    add({destination.s6_addr, 16});
    const auto length = static_cast<std::uint32_t>(message.size());
    // The 32-bit length goes in as two 16-bit halves. The three zero bytes add nothing, so only
    // next header is added.
    sum += (length >> 16) + (length & 0xFFFF) + kNextHeaderIcmp6;
    add(message);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

}  // namespace

Script AnswerAfter(std::chrono::microseconds delay) {
    // The request index is ignored, so every request gets the same single reply.
    return [delay](const SeenRequest&, std::size_t) {
        Answer answer;
        answer.delay = delay;
        return std::vector<Answer>{answer};
    };
}

Script AnswerNothing() {
    return [](const SeenRequest&, std::size_t) { return std::vector<Answer>{}; };
}

std::vector<std::uint8_t> BuildAnswer(const Answer& answer, const SeenRequest& request,
                                      std::span<const std::uint8_t> datagram,
                                      std::size_t ipHeaderLength) {
    // The datagram starts with its IPv4 header. With a 20-byte header and 84 bytes in all, quoted
    // is 28: an error quotes bytes 0 to 27, and an echo reply echoes bytes 28 to 83. The min keeps
    // short datagrams in range.
    const std::size_t quoted = std::min(datagram.size(), ipHeaderLength + 8);
    IcmpHeader header;
    header.SetType(answer.type.value_or(IcmpHeader::kEchoReply));
    header.SetCode(answer.code);
    std::vector<std::uint8_t> body;
    // Only types 3 (destination unreachable) and 11 (time exceeded) are built as errors; any other
    // type takes the echo layout.
    if (answer.type == 3 || answer.type == 11) {
        // ICMP errors quote the offending IPv4 header and the first 8 bytes after it.
        body.assign(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(quoted));
    } else {
        // XOR with 1 gives an identifier one bit away from the request's, so the reply no longer
        // belongs to the probe that sent it.
        header.SetIdentifier(answer.otherIdentifier ? request.identifier ^ 1 : request.identifier);
        header.SetSequenceNumber(answer.sequenceNumber.value_or(request.sequenceNumber));
        body.assign(datagram.begin() + static_cast<std::ptrdiff_t>(quoted), datagram.end());
        // The extra bytes are zeros appended after the echoed data.
        body.resize(body.size() + answer.extraBytes);
    }
    ComputeChecksum(header, body.begin(), body.end());
    // The correct checksum is computed first, and XOR with 0x5A5A then always changes it.
    if (answer.wrongChecksum)
        header.SetChecksum(static_cast<std::uint16_t>(header.Checksum() ^ 0x5A5A));
    std::vector<std::uint8_t> bytes(IcmpHeader::kSize + body.size());
    std::copy(header.Bytes().begin(), header.Bytes().end(), bytes.begin());
    std::copy(body.begin(), body.end(), bytes.begin() + IcmpHeader::kSize);
    return bytes;
}

std::vector<std::uint8_t> BuildAnswer6(const Answer& answer, const SeenRequest& request,
                                       std::span<const std::uint8_t> packet, const in6_addr& source,
                                       const in6_addr& destination) {
    const std::uint8_t type = answer.type.value_or(kIcmp6EchoReply);
    std::vector<std::uint8_t> message(kIcmp6HeaderSize);
    message[0] = type;
    message[1] = answer.code;
    if (type < kIcmp6FirstInformational) {
        // Four bytes unused (or MTU, or pointer: zero here), then the invoking packet.
        const std::size_t quoted =
            std::min(packet.size(), kIpv6MinimumMtu - kIpv6HeaderSize - kIcmp6HeaderSize);
        message.insert(message.end(), packet.begin(),
                       packet.begin() + static_cast<std::ptrdiff_t>(quoted));
    } else {
        // The identifier and sequence number are written big-endian into bytes 4 to 7, where
        // errors keep unused bytes.
        const std::uint16_t identifier =
            answer.otherIdentifier ? request.identifier ^ 1 : request.identifier;
        const std::uint16_t sequence = answer.sequenceNumber.value_or(request.sequenceNumber);
        message[4] = static_cast<std::uint8_t>(identifier >> 8);
        message[5] = static_cast<std::uint8_t>(identifier);
        message[6] = static_cast<std::uint8_t>(sequence >> 8);
        message[7] = static_cast<std::uint8_t>(sequence);
        // The received packet holds a 40-byte IPv6 header and an 8-byte ICMPv6 header, so the
        // echoed data starts at byte 48. The min guards packets shorter than that.
        const std::size_t bodyStart = std::min(packet.size(), kIpv6HeaderSize + kIcmp6HeaderSize);
        message.insert(message.end(), packet.begin() + static_cast<std::ptrdiff_t>(bodyStart),
                       packet.end());
        message.resize(message.size() + answer.extraBytes);
    }
    // Bytes 2 and 3 are still zero here, as the checksum computation requires.
    std::uint16_t checksum = Icmp6Checksum(source, destination, message);
    if (answer.wrongChecksum) checksum ^= 0x5A5A;
    message[2] = static_cast<std::uint8_t>(checksum >> 8);
    message[3] = static_cast<std::uint8_t>(checksum);
    return message;
}

}  // namespace quorvex::test
