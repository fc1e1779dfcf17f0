#include "tests/support/EchoScript.h"

#include <algorithm>

#include "probe/IcmpHeader.h"

namespace quorvex::test {

Script AnswerAfter(std::chrono::microseconds delay) {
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
    const std::size_t quoted = std::min(datagram.size(), ipHeaderLength + 8);
    IcmpHeader header;
    header.SetType(answer.type);
    header.SetCode(answer.code);
    std::vector<std::uint8_t> body;
    if (answer.type == 3 || answer.type == 11) {
        // ICMP errors quote the offending IPv4 header and the first 8 bytes after it.
        body.assign(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(quoted));
    } else {
        header.SetIdentifier(answer.otherIdentifier ? request.identifier ^ 1 : request.identifier);
        header.SetSequenceNumber(answer.sequenceNumber.value_or(request.sequenceNumber));
        body.assign(datagram.begin() + static_cast<std::ptrdiff_t>(quoted), datagram.end());
        body.resize(body.size() + answer.extraBytes);
    }
    ComputeChecksum(header, body.begin(), body.end());
    if (answer.wrongChecksum)
        header.SetChecksum(static_cast<std::uint16_t>(header.Checksum() ^ 0x5A5A));
    std::vector<std::uint8_t> bytes(IcmpHeader::kSize + body.size());
    std::copy(header.Bytes().begin(), header.Bytes().end(), bytes.begin());
    std::copy(body.begin(), body.end(), bytes.begin() + IcmpHeader::kSize);
    return bytes;
}

}  // namespace quorvex::test
