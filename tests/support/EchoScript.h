// How a scripted test host answers Echo Requests: after a delay, not at all, twice, from its other
// address, with another type, code or a wrong checksum, or with an unrelated ICMP message. The
// namespace test hosts (Responder.h) and the simulated network (SimulatedNetwork.h) take the
// same scripts, and a script means the same over ICMP (IPv4) and ICMPv6 (IPv6).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvex::test {

// One Echo Request as the test host saw it.
struct SeenRequest {
    sa_family_t family = AF_INET;  // AF_INET: ICMP Echo Request; AF_INET6: ICMPv6 (type 128)
    std::uint16_t identifier = 0;
    std::uint16_t sequenceNumber = 0;
    std::string from;  // sender's address
    // When the request reached the test host, on the steady clock (the kernel's arrival stamp for
    // a namespace host). Answers are due from here.
    std::chrono::steady_clock::time_point at;
    // How long after `at` the responder read it: its wake-up latency (namespace hosts).
    std::chrono::steady_clock::duration readAfter{};
    // How long after `at` its first answer left (namespace hosts): the scripted delay and the
    // responder's lateness, the delay the host really added. None: no answer left yet.
    std::optional<std::chrono::steady_clock::duration> answeredAfter;
};

// One datagram to send back for a request.
struct Answer {
    std::chrono::microseconds delay{0};  // after the request arrived
    bool fromSecondAddress = false;      // from the host's second address of the request's family
    // No value: the family's Echo Reply (ICMP type 0, ICMPv6 type 129). Else this type of the
    // request's family: ICMP 3 and 11 and every ICMPv6 error (below 128: 1 destination
    // unreachable, 3 time exceeded, ...) quote the request as errors do; other types carry the
    // request's identifier, sequence number and body as a reply does.
    std::optional<std::uint8_t> type = std::nullopt;
    std::uint8_t code = 0;
    bool wrongChecksum = false;
    std::optional<std::uint16_t> sequenceNumber = std::nullopt;  // else the request's
    bool otherIdentifier = false;  // the request's with its lowest bit flipped
    std::size_t extraBytes = 0;    // zero bytes added to the reply's body
};

// Decides the answers to a request; the index counts requests from 0.
using Script = std::function<std::vector<Answer>(const SeenRequest&, std::size_t index)>;

// Answers every request with a plain Echo Reply, `delay` after it arrived.
Script AnswerAfter(std::chrono::microseconds delay);
// Answers no request.
Script AnswerNothing();

// The ICMP message (header and body) that answers `request`, whose whole IPv4 datagram is
// `datagram` (its header `ipHeaderLength` bytes long).
std::vector<std::uint8_t> BuildAnswer(const Answer& answer, const SeenRequest& request,
                                      std::span<const std::uint8_t> datagram,
                                      std::size_t ipHeaderLength);

// The ICMPv6 message that answers `request`, whose whole IPv6 packet is `packet` (its 40-byte
// header, then the Echo Request), sent from `source` to `destination`; its checksum covers the
// pseudo-header of those two (RFC 4443 2.3, RFC 8200 8.1). An error quotes as much of `packet`
// as fits in the minimum IPv6 MTU of 1280 bytes (RFC 4443 2.4 c).
std::vector<std::uint8_t> BuildAnswer6(const Answer& answer, const SeenRequest& request,
                                       std::span<const std::uint8_t> packet, const in6_addr& source,
                                       const in6_addr& destination);

}  // namespace quorvex::test
