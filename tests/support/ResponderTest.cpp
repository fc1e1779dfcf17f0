// The responder itself, seen from a client namespace: every scripted answer to an ICMPv6 Echo
// Request as it arrives on the wire (a raw socket that takes everything, and one behind which the
// kernel checks checksums), what the kernel's own datagram sockets make of those answers (their
// checksums, identifiers and quoted requests), both families at both addresses, what it records
// of a request, and that only it answers inside a test host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "probe/IcmpSocket.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/SocketAddress.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kIdentifier = 0x5a17;
constexpr int kHopLimit = 42;  // the raw client's, to recognise it in a quoted header

std::uint16_t At16(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) << 8 | bytes.at(at + 1));
}

// An Echo Request of `family` (ICMP type 8 or ICMPv6 type 128) with `size` bytes of data; the
// checksum is left to the kernel.
Bytes EchoRequest(int family, std::uint16_t sequenceNumber, std::size_t size = 56) {
    Bytes bytes = {static_cast<std::uint8_t>(family == AF_INET ? 8 : ICMP6_ECHO_REQUEST),
                   0,
                   0,
                   0,
                   kIdentifier >> 8,
                   kIdentifier & 0xFF,
                   static_cast<std::uint8_t>(sequenceNumber >> 8),
                   static_cast<std::uint8_t>(sequenceNumber)};
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    return bytes;
}

std::string Text(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                    sizeof text);
    else if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                    sizeof text);
    return text;
}

Bytes AddressBytes(const std::string& text) {
    in6_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &address), 1) << text;
    return {address.s6_addr, address.s6_addr + 16};
}

// One message as a client socket read it.
struct Message {
    Bytes bytes;  // the ICMP or ICMPv6 message
    std::string from;
};

// What the kernel reported to a datagram socket about one of its requests (IP_RECVERR,
// IPV6_RECVERR).
struct ReportedError {
    std::uint8_t type, code;
    std::string offender;  // who sent the error
    bool operator==(const ReportedError&) const = default;
};

void PrintTo(const ReportedError& e, std::ostream* os) {
    *os << "type " << int{e.type} << " code " << int{e.code} << " from " << e.offender;
}

// A socket in the test host's client namespace.
class ClientSocket {
public:
    // An ICMP or ICMPv6 socket of `type`, SOCK_DGRAM (with the kernel's error reports) or
    // SOCK_RAW.
    ClientSocket(const TestHost& host, int family, int type) : family_(family), type_(type) {
        EXPECT_TRUE(host.InClient([&] {
            fd_ = UniqueFd(::socket(family, type | SOCK_CLOEXEC,
                                    family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6}));
        }));
        EXPECT_TRUE(fd_) << std::strerror(errno);
        if (type == SOCK_DGRAM)
            SetOption(family == AF_INET ? IPPROTO_IP : IPPROTO_IPV6,
                      family == AF_INET ? IP_RECVERR : IPV6_RECVERR, 1);
    }

    void SetOption(int level, int name, int value) {
        EXPECT_EQ(::setsockopt(fd_.get(), level, name, &value, sizeof value), 0)
            << std::strerror(errno);
    }
    int get() const { return fd_.get(); }

    // On a datagram socket the kernel reports an ICMP error to an earlier request once, as the
    // errno of the next call: of a send too, which is then tried again.
    bool Send(const Bytes& message, const std::string& to) const {
        const SocketAddress address = MakeAddress(to, 0);
        EXPECT_EQ(address.storage.ss_family, family_) << to;
        const auto send = [&] {
            return ::sendto(fd_.get(), message.data(), message.size(), 0, address.get(),
                            address.size) == static_cast<ssize_t>(message.size());
        };
        return send() || (type_ == SOCK_DGRAM && send());
    }

    // The next message, or nothing within `timeout`; errors the kernel queues meanwhile are
    // kept for Errors().
    std::optional<Message> Receive(std::chrono::milliseconds timeout = kPatience) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd in{fd_.get(), POLLIN, 0};
            if (left.count() < 0 || ::poll(&in, 1, static_cast<int>(left.count())) != 1)
                return std::nullopt;
            if (in.revents & POLLERR) TakeError();
            if (!(in.revents & POLLIN)) continue;
            Message message;
            message.bytes.resize(65536);
            sockaddr_storage from{};
            socklen_t size = sizeof from;
            const ssize_t n = ::recvfrom(fd_.get(), message.bytes.data(), message.bytes.size(),
                                         MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 0) continue;  // a pending error, reported once more as errno
            message.bytes.resize(static_cast<std::size_t>(n));
            if (family_ == AF_INET && type_ == SOCK_RAW)  // a raw IPv4 socket reads the header
                message.bytes.erase(message.bytes.begin(),
                                    message.bytes.begin() + (message.bytes.at(0) & 0x0F) * 4);
            message.from = Text(from);
            return message;
        }
    }

    // The sequence number of the next Echo Reply this socket receives.
    std::optional<std::uint16_t> NextReply(std::chrono::milliseconds timeout = kPatience) {
        const auto message = Receive(timeout);
        if (!message) return std::nullopt;
        return At16(message->bytes, 6);
    }

    // The errors taken so far, and any still queued.
    std::vector<ReportedError> Errors() {
        while (TakeError()) {
        }
        return errors_;
    }

private:
    bool TakeError() {
        char data[1];
        alignas(cmsghdr) char control[512];
        iovec part{data, sizeof data};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(fd_.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (!((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
                  (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)))
                continue;
            const auto* error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
            sockaddr_storage offender{};
            std::memcpy(&offender, SO_EE_OFFENDER(error),
                        family_ == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
            errors_.push_back({error->ee_type, error->ee_code, Text(offender)});
        }
        return true;
    }

    const int family_, type_;
    UniqueFd fd_;
    std::vector<ReportedError> errors_;
};

class ResponderTest : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NETWORK_PRIVILEGES();
        std::string why;
        host_ = TestHost::Create(&why, {.clientNamespace = true, .clientAllowsPingSockets = true});
        if (!host_) QV_SKIP_OR_FAIL(why);
    }

    Responder& Respond(Script script) {
        responder_ = std::make_unique<Responder>(*host_, std::move(script));
        EXPECT_EQ(responder_->Error(), "");
        return *responder_;
    }

    std::unique_ptr<TestHost> host_;
    std::unique_ptr<Responder> responder_;
};

// The first request gets the case's answer, every later one a plain Echo Reply.
Script FirstGets(const Answer& first) {
    return [first](const SeenRequest&, std::size_t index) {
        return std::vector<Answer>{index == 0 ? first : Answer{}};
    };
}

struct WireCase {
    const char* name;
    Answer answer;
    bool toSecondAddress = false;
    std::size_t requestData = 56;
    // What arrives:
    std::uint8_t type = ICMP6_ECHO_REPLY;
    std::uint8_t code = 0;
    bool fromSecondAddress = false;
    std::uint16_t identifier = kIdentifier;  // Echo messages
    std::uint16_t sequenceNumber = 1;        // Echo messages
    std::size_t extraZeros = 0;              // Echo messages: zero bytes after the request's data
    std::size_t quoted = 0;                  // errors: bytes of the request's packet quoted
    bool checksumValid = true;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class ResponderWire : public ResponderTest, public testing::WithParamInterface<WireCase> {};

TEST_P(ResponderWire, AnswersAnIcmpv6EchoRequestAsScripted) {
    const WireCase& c = GetParam();
    Respond(FirstGets(c.answer));
    // `checked` sends, and the kernel checks the checksum of what it reads; `everything` reads
    // all, its checksum checks off (they are on by default for ICMPv6 raw sockets).
    ClientSocket checked(*host_, AF_INET6, SOCK_RAW), everything(*host_, AF_INET6, SOCK_RAW);
    everything.SetOption(SOL_RAW, IPV6_CHECKSUM, -1);
    checked.SetOption(IPPROTO_IPV6, IPV6_UNICAST_HOPS, kHopLimit);
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);  // no neighbour discovery
    for (const int type :
         {ICMP6_DST_UNREACH, ICMP6_TIME_EXCEEDED, ICMP6_ECHO_REQUEST, ICMP6_ECHO_REPLY})
        ICMP6_FILTER_SETPASS(type, &filter);
    for (const ClientSocket* socket : {&checked, &everything})
        ASSERT_EQ(::setsockopt(socket->get(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter),
                  0);

    const std::string target = c.toSecondAddress ? host_->SecondAddress6() : host_->Address6();
    const Bytes request = EchoRequest(AF_INET6, 1, c.requestData);
    ASSERT_TRUE(checked.Send(request, target)) << std::strerror(errno);
    const auto got = everything.Receive();
    ASSERT_TRUE(got.has_value()) << "no answer";
    const Bytes& m = got->bytes;
    EXPECT_EQ(got->from, c.fromSecondAddress ? host_->SecondAddress6() : host_->Address6());
    ASSERT_GE(m.size(), 8u);
    EXPECT_EQ(m[0], c.type);
    EXPECT_EQ(m[1], c.code);
    if (c.quoted > 0) {
        ASSERT_EQ(m.size(), 8 + c.quoted);
        EXPECT_EQ(At16(m, 4), 0);
        EXPECT_EQ(At16(m, 6), 0);
        const Bytes quote(m.begin() + 8, m.end());
        EXPECT_EQ(quote[0] >> 4, 6) << "IP version";
        EXPECT_EQ(At16(quote, 4), request.size()) << "payload length";
        EXPECT_EQ(quote[6], IPPROTO_ICMPV6) << "next header";
        EXPECT_EQ(quote[7], kHopLimit);
        EXPECT_EQ(Bytes(quote.begin() + 8, quote.begin() + 24),
                  AddressBytes(host_->LocalAddress6()));
        EXPECT_EQ(Bytes(quote.begin() + 24, quote.begin() + 40), AddressBytes(target));
        // The request as sent, but for the checksum the kernel wrote into it.
        Bytes quotedRequest(quote.begin() + 40, quote.end()), sent = request;
        sent.resize(quotedRequest.size());
        quotedRequest[2] = quotedRequest[3] = sent[2] = sent[3] = 0;
        EXPECT_EQ(quotedRequest, sent);
    } else {
        ASSERT_EQ(m.size(), request.size() + c.extraZeros);
        EXPECT_EQ(At16(m, 4), c.identifier);
        EXPECT_EQ(At16(m, 6), c.sequenceNumber);
        Bytes data = Bytes(request.begin() + 8, request.end());
        data.resize(data.size() + c.extraZeros);
        EXPECT_EQ(Bytes(m.begin() + 8, m.end()), data);
    }

    // A plain request after it: behind the checked socket, the case's answer arrives first
    // exactly when its checksum is right.
    ASSERT_TRUE(checked.Send(EchoRequest(AF_INET6, 2), host_->Address6()));
    std::size_t before = 0;
    for (;;) {
        const auto next = checked.Receive();
        ASSERT_TRUE(next.has_value()) << "no reply to the second request";
        if (next->bytes[0] == ICMP6_ECHO_REPLY && At16(next->bytes, 6) == 2 &&
            At16(next->bytes, 4) == kIdentifier)
            break;
        ++before;
    }
    EXPECT_EQ(before, c.checksumValid ? 1u : 0u);
}

const WireCase kWireCases[] = {
    {.name = "echo_reply", .answer = {}},
    {.name = "to_the_second_address",
     .answer = {},
     .toSecondAddress = true,
     .fromSecondAddress = true},
    {.name = "from_the_second_address",
     .answer = {.fromSecondAddress = true},
     .fromSecondAddress = true},
    {.name = "other_sequence_number", .answer = {.sequenceNumber = 77}, .sequenceNumber = 77},
    {.name = "other_identifier",
     .answer = {.otherIdentifier = true},
     .identifier = kIdentifier ^ 1},
    {.name = "extra_bytes", .answer = {.extraBytes = 300}, .extraZeros = 300},
    {.name = "wrong_checksum", .answer = {.wrongChecksum = true}, .checksumValid = false},
    {.name = "echo_request_back", .answer = {.type = ICMP6_ECHO_REQUEST}, .type = 128},
    // RFC 4443 3.1: code 4, port unreachable.
    {.name = "destination_unreachable",
     .answer = {.type = 1, .code = 4},
     .type = 1,
     .code = 4,
     .quoted = 40 + 64},
    {.name = "time_exceeded", .answer = {.type = 3}, .type = 3, .quoted = 40 + 64},
    // RFC 4443 2.4 c: the whole error within the minimum IPv6 MTU, 1280 bytes.
    {.name = "error_quotes_what_fits_in_the_minimum_mtu",
     .answer = {.type = 1},
     .requestData = 1400,
     .type = 1,
     .quoted = 1280 - 40 - 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, ResponderWire, testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the kernel makes of the answers on an ICMPv6 datagram socket, which takes Echo Replies
// with its own identifier and a right checksum only, and matches an error to the socket by the
// request it quotes.
struct KernelCase {
    const char* name;
    Answer answer;
    std::uint16_t firstReply;  // the sequence number of the first reply the socket gets
    std::optional<ReportedError> error;
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class ResponderKernel : public ResponderTest, public testing::WithParamInterface<KernelCase> {};

TEST_P(ResponderKernel, DatagramSocketsTakeTheAnswersAsFromARealHost) {
    const KernelCase& c = GetParam();
    Responder& responder = Respond(FirstGets(c.answer));
    ClientSocket ping(*host_, AF_INET6, SOCK_DGRAM);
    ASSERT_TRUE(ping.Send(EchoRequest(AF_INET6, 1), host_->Address6()));
    // The answer to the first request leaves before the responder reads the second.
    ASSERT_TRUE(responder.WaitForRequests(1, kPatience));
    ASSERT_TRUE(ping.Send(EchoRequest(AF_INET6, 2), host_->Address6()));
    EXPECT_EQ(ping.NextReply(), c.firstReply);
    const auto errors = ping.Errors();
    if (c.error) {
        ReportedError expected = *c.error;
        expected.offender = host_->Address6();
        EXPECT_EQ(errors, std::vector{expected});
    } else {
        EXPECT_EQ(errors, std::vector<ReportedError>{});
    }
}

const KernelCase kKernelCases[] = {
    {"echo_reply", {}, 1, std::nullopt},
    {"wrong_checksum", {.wrongChecksum = true}, 2, std::nullopt},
    {"other_identifier", {.otherIdentifier = true}, 2, std::nullopt},
    {"destination_unreachable", {.type = 1, .code = 4}, 2, ReportedError{1, 4, {}}},
    {"time_exceeded", {.type = 3}, 2, ReportedError{3, 0, {}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ResponderKernel, testing::ValuesIn(kKernelCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ResponderFamily : public ResponderTest, public testing::WithParamInterface<int> {
protected:
    int Family() const { return GetParam(); }
    std::string Address() const {
        return Family() == AF_INET ? host_->Address() : host_->Address6();
    }
    std::string SecondAddress() const {
        return Family() == AF_INET ? host_->SecondAddress() : host_->SecondAddress6();
    }
    std::string LocalAddress() const {
        return Family() == AF_INET ? host_->LocalAddress() : host_->LocalAddress6();
    }
};

INSTANTIATE_TEST_SUITE_P(Families, ResponderFamily, testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) {
                             return std::string(info.param == AF_INET ? "ipv4" : "ipv6");
                         });

TEST_P(ResponderFamily, AnswersAtBothAddressesFromTheAddressAsked) {
    Respond(AnswerAfter(0ms));
    ClientSocket ping(*host_, Family(), SOCK_DGRAM);
    std::uint16_t sequence = 0;
    for (const std::string& target : {Address(), SecondAddress()}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(ping.Send(EchoRequest(Family(), ++sequence), target));
        const auto reply = ping.Receive();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->from, target);
        EXPECT_EQ(At16(reply->bytes, 6), sequence);
    }
}

// The kernel's own Echo Replies are off inside the host: a request the script leaves
// unanswered gets no reply at all.
TEST_P(ResponderFamily, OnlyTheResponderAnswersInsideTheHost) {
    Responder& responder = Respond([](const SeenRequest&, std::size_t index) {
        return index == 0 ? std::vector<Answer>{} : std::vector<Answer>{Answer{}};
    });
    ClientSocket ping(*host_, Family(), SOCK_DGRAM);
    ASSERT_TRUE(ping.Send(EchoRequest(Family(), 1), Address()));
    // A reply from the kernel leaves as the request arrives, before the responder reads it.
    ASSERT_TRUE(responder.WaitForRequests(1, kPatience));
    ASSERT_TRUE(ping.Send(EchoRequest(Family(), 2), Address()));
    EXPECT_EQ(ping.NextReply(), 2);
}

// A request records its family, its sender, and when it reached the host by the kernel's stamp:
// a request read 100 ms late, behind a script still busy with the one before, reads as having
// arrived when it was sent.
TEST_P(ResponderFamily, RecordsFamilySenderAndTheKernelsArrivalTime) {
    std::promise<void> sent;
    std::shared_future<void> secondSent = sent.get_future().share();
    Responder& responder = Respond([secondSent](const SeenRequest&, std::size_t index) {
        if (index == 0 && secondSent.wait_for(5s) == std::future_status::ready)
            std::this_thread::sleep_for(100ms);
        return std::vector<Answer>{};
    });
    ClientSocket ping(*host_, Family(), SOCK_DGRAM);
    ASSERT_TRUE(ping.Send(EchoRequest(Family(), 1), Address()));
    ASSERT_TRUE(responder.WaitForRequests(1, kPatience));
    const auto before = Clock::now();
    const bool secondOut = ping.Send(EchoRequest(Family(), 2), Address());
    sent.set_value();
    ASSERT_TRUE(secondOut);
    ASSERT_TRUE(responder.WaitForRequests(2, kPatience));

    const SeenRequest request = responder.Requests().at(1);
    EXPECT_EQ(request.family, Family());
    EXPECT_EQ(request.from, LocalAddress());
    EXPECT_EQ(request.sequenceNumber, 2);
    EXPECT_GE(request.at, before - 1ms);
    EXPECT_LT(request.at, before + 50ms);
    EXPECT_GE(request.readAfter, 50ms);
}

// Anything at the host's ICMPv6 addresses that is no whole Echo Request is passed over.
TEST_F(ResponderTest, PassesOverWhatIsNoIcmpv6EchoRequest) {
    Responder& responder = Respond(AnswerAfter(0ms));
    ClientSocket raw(*host_, AF_INET6, SOCK_RAW);
    const Bytes junk[] = {
        {ICMP6_ECHO_REQUEST, 0, 0, 0},                                 // no identifier
        {ICMP6_ECHO_REQUEST, 0, 0, 0, 0x12, 0x34, 0x00},               // cut in its sequence
        {ICMP6_ECHO_REPLY, 0, 0, 0, 0x12, 0x34, 0x00, 0x01, 1, 2, 3},  // a reply to the host
        {ICMP6_DST_UNREACH, 4, 0, 0, 0, 0, 0, 0},
    };
    for (const Bytes& bytes : junk) ASSERT_TRUE(raw.Send(bytes, host_->Address6()));
    ClientSocket ping(*host_, AF_INET6, SOCK_DGRAM);
    ASSERT_TRUE(ping.Send(EchoRequest(AF_INET6, 9), host_->Address6()));
    EXPECT_EQ(ping.NextReply(), 9);
    const auto requests = responder.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].sequenceNumber, 9);
}

}  // namespace
}  // namespace quorvex::test
