// The lookup test setup itself: getaddrinfo(AF_INET), as the probes call it, through the private
// resolver setup against a scripted NameServer in a test host; the server's answers on the wire;
// junk datagrams; and a child process that looks up through the same setup.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/NameServer.h"
#include "tests/support/PrivateResolver.h"
#include "tests/support/Require.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

const std::string kName = "lookup.quorvex.test";  // RFC 6761 keeps .test for tests
const std::string kAddress = "198.51.100.7";      // only ever resolved, never contacted
constexpr std::chrono::milliseconds kTimeout =
    std::chrono::seconds(ResolverOptions{}.timeoutSeconds);
// The most a lookup that waits for nothing may take: a round trip over the test host's link,
// stretched by a loaded two-core machine and the sanitizers.
constexpr auto kPrompt = 500ms;

struct Lookup {
    int error = 0;        // getaddrinfo's result
    std::string address;  // the first address, when it succeeded
    std::chrono::milliseconds took{};
};

Lookup Resolve(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    Lookup lookup;
    const auto start = std::chrono::steady_clock::now();
    lookup.error = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    lookup.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (lookup.error == 0) {
        char text[INET_ADDRSTRLEN];
        const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
        lookup.address = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        ::freeaddrinfo(result);
    }
    return lookup;
}

class LookupSupportTest : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_PRIVATE_RESOLVER();
        QV_REQUIRE_NETWORK_PRIVILEGES();
        std::string why;
        host_ = TestHost::Create(&why);
        if (!host_) QV_SKIP_OR_FAIL(why);
    }

    // Starts a name server for `names` and points this process's resolver at it.
    NameServer& Serve(std::map<std::string, NameScript> names) {
        server_ = std::make_unique<NameServer>(*host_, std::move(names));
        EXPECT_EQ(server_->Error(), "");
        EXPECT_TRUE(PointResolverAt(server_->Address()));
        return *server_;
    }

    std::unique_ptr<TestHost> host_;
    std::unique_ptr<NameServer> server_;
};

// What one lookup of kName gives: error 0 is kAddress.
struct Outcome {
    int error;
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds atMost;
};

struct ScriptCase {
    const char* name;
    NameScript script;  // for kName; empty: the server does not know the name
    std::vector<Outcome> lookups;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class LookupSupportScript : public LookupSupportTest,
                            public testing::WithParamInterface<ScriptCase> {};

TEST_P(LookupSupportScript, EachLookupIsOneQueryWithTheScriptedOutcome) {
    const ScriptCase& c = GetParam();
    std::map<std::string, NameScript> names;
    if (c.script) names.emplace(kName, c.script);
    NameServer& server = Serve(std::move(names));

    for (std::size_t i = 0; i < c.lookups.size(); ++i) {
        SCOPED_TRACE("lookup " + std::to_string(i + 1));
        const Outcome& want = c.lookups[i];
        const Lookup got = Resolve(kName);
        EXPECT_EQ(got.error, want.error) << ::gai_strerror(got.error);
        if (want.error == 0) {
            EXPECT_EQ(got.address, kAddress);
        }
        EXPECT_GE(got.took, want.atLeast);
        EXPECT_LE(got.took, want.atMost);
        // attempts:1, and no search domain appended: one query for the name as written.
        EXPECT_EQ(server.QueriesFor(kName).size(), i + 1);
    }
    EXPECT_EQ(server.Queries().size(), c.lookups.size()) << "queries of another name or type";
}

const ScriptCase kScriptCases[] = {
    {"answers_at_once", AnswerAddress(kAddress), {{0, 0ms, kPrompt}}},
    {"answers_late_within_the_timeout",
     AnswerAddress(kAddress, 300ms),
     {{0, 300ms, 300ms + kPrompt}}},
    // glibc waits for an answer for the resolver timeout, then gives up with EAI_AGAIN.
    {"never_answers", NeverAnswer(), {{EAI_AGAIN, kTimeout, kTimeout + kPrompt}}},
    // The answer comes after the lookup gave up; the server is gone by then and drops it.
    {"answers_after_the_timeout",
     AnswerAddress(kAddress, kTimeout + 500ms),
     {{EAI_AGAIN, kTimeout, kTimeout + kPrompt}}},
    // glibc keeps no cache: each lookup asks again.
    {"servfail_twice_then_answers",
     FailThenAnswer(2, Rcode::ServFail, kAddress),
     {{EAI_AGAIN, 0ms, kPrompt}, {EAI_AGAIN, 0ms, kPrompt}, {0, 0ms, kPrompt}}},
    {"nxdomain_once_then_answers",
     FailThenAnswer(1, Rcode::NxDomain, kAddress),
     {{EAI_NONAME, 0ms, kPrompt}, {0, 0ms, kPrompt}}},
    {"unknown_name", nullptr, {{EAI_NONAME, 0ms, kPrompt}}},
};

INSTANTIATE_TEST_SUITE_P(Scripts, LookupSupportScript, testing::ValuesIn(kScriptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A UDP socket of the test's own, connected to the name server: queries and junk by hand.
class WireClient {
public:
    explicit WireClient(const std::string& server)
        : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(53);
        ::inet_pton(AF_INET, server.c_str(), &to.sin_addr);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~WireClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    bool Connected() const { return connected_; }
    bool Send(const std::vector<std::uint8_t>& bytes) const {
        return ::send(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    }
    // The next datagram, or nothing within `timeout`.
    std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds timeout) const {
        pollfd in{fd_, POLLIN, 0};
        if (::poll(&in, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        std::vector<std::uint8_t> bytes(65536);
        const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
        if (n < 0) return std::nullopt;
        bytes.resize(static_cast<std::size_t>(n));
        return bytes;
    }

private:
    int fd_;
    bool connected_ = false;
};

void Append16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::uint16_t At16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) << 8 | bytes.at(at + 1));
}

// A header with ID 0x5151, RD set, and the given section counts.
std::vector<std::uint8_t> Header(std::uint16_t flags, std::uint16_t questions,
                                 std::uint16_t answers = 0) {
    std::vector<std::uint8_t> out;
    for (std::uint16_t field :
         {std::uint16_t{0x5151}, flags, questions, answers, std::uint16_t{0}, std::uint16_t{0}})
        Append16(out, field);
    return out;
}

std::vector<std::uint8_t> Labels(const std::string& name) {
    std::vector<std::uint8_t> out;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        out.push_back(static_cast<std::uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                   name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a,
                                    const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::uint8_t> TypeAndClass(std::uint16_t type, std::uint16_t qclass = 1) {
    std::vector<std::uint8_t> out;
    Append16(out, type);
    Append16(out, qclass);
    return out;
}

std::vector<std::uint8_t> Query(const std::string& name, std::uint16_t type) {
    return Header(0x0100, 1) + Labels(name) + TypeAndClass(type);
}

struct WireCase {
    const char* name;
    std::string queried;
    std::uint16_t type;
    Rcode rcode;
    bool withAddress;
};

TEST_F(LookupSupportTest, AnswersEveryTypeAndNameOnTheWireAsScripted) {
    const WireCase cases[] = {
        {"a_of_a_known_name_in_other_case", "LOOKUP.Quorvex.Test", kTypeA, Rcode::NoError, true},
        {"aaaa_of_a_known_name", kName, kTypeAaaa, Rcode::NoError, false},
        {"mx_of_a_known_name", kName, 15, Rcode::NoError, false},
        {"aaaa_of_an_unknown_name", "other.quorvex.test", kTypeAaaa, Rcode::NxDomain, false},
    };
    Serve({{kName, AnswerAddress(kAddress)}});
    WireClient client(host_->Address());
    ASSERT_TRUE(client.Connected());
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto query = Query(c.queried, c.type);
        ASSERT_TRUE(client.Send(query));
        const auto reply = client.Receive(3s);
        ASSERT_TRUE(reply.has_value());
        ASSERT_GE(reply->size(), query.size());
        EXPECT_EQ(At16(*reply, 0), 0x5151) << "the query's ID";
        // QR, AA, RD as asked, RA; the rcode in the low four bits.
        EXPECT_EQ(At16(*reply, 2), 0x8580 | static_cast<std::uint16_t>(c.rcode));
        EXPECT_EQ(At16(*reply, 4), 1);
        EXPECT_EQ(At16(*reply, 6), c.withAddress ? 1 : 0);
        EXPECT_TRUE(std::equal(query.begin() + 12, query.end(), reply->begin() + 12))
            << "the question, as asked";
        if (c.withAddress) {
            ASSERT_EQ(reply->size(), query.size() + 16);
            char text[INET_ADDRSTRLEN];
            EXPECT_STREQ(::inet_ntop(AF_INET, reply->data() + reply->size() - 4, text, sizeof text),
                         kAddress.c_str());
        }
    }
    EXPECT_EQ(server_->Queries().size(), std::size(cases));
}

TEST_F(LookupSupportTest, JunkDatagramsAreIgnoredAndTheServerGoesOnAnswering) {
    const std::vector<std::uint8_t> a = Labels(kName) + TypeAndClass(kTypeA);
    std::vector<std::uint8_t> longLabels = Header(0, 1);
    while (longLabels.size() + 64 <= 65507) {
        longLabels.push_back(63);
        longLabels.insert(longLabels.end(), 63, 'a');
    }
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } junk[] = {
        {"empty", {}},
        {"shorter_than_a_header", std::vector<std::uint8_t>(11, 0)},
        {"header_without_its_question", Header(0x0100, 1)},
        {"a_response", Header(0x8100, 1) + a},
        {"opcode_status", Header(0x1100, 1) + a},
        {"no_question", Header(0x0100, 0) + a},
        {"two_questions", Header(0x0100, 2) + a + a},
        {"an_answer_in_a_query", Header(0x0100, 1, 1) + a},
        {"label_past_the_end", Header(0x0100, 1) + std::vector<std::uint8_t>{63, 'a', 'b'}},
        {"no_final_zero_length", Header(0x0100, 1) + std::vector<std::uint8_t>{3, 'a', 'b', 'c'}},
        {"compression_pointer",
         Header(0x0100, 1) + std::vector<std::uint8_t>{0xC0, 12, 0, 1, 0, 1}},
        {"label_of_64_bytes", Header(0x0100, 1) + std::vector<std::uint8_t>{64} +
                                  std::vector<std::uint8_t>(64, 'a') +
                                  std::vector<std::uint8_t>{0} + TypeAndClass(kTypeA)},
        {"name_of_256_bytes", Header(0x0100, 1) +
                                  Labels(std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                         std::string(63, 'c') + "." + std::string(62, 'd')) +
                                  TypeAndClass(kTypeA)},
        {"type_cut_short", Header(0x0100, 1) + Labels(kName) + std::vector<std::uint8_t>{0}},
        {"class_chaos", Header(0x0100, 1) + Labels(kName) + TypeAndClass(kTypeA, 3)},
        {"largest_datagram_of_labels", longLabels},
    };
    Serve({{kName, AnswerAddress(kAddress)}});
    WireClient client(host_->Address());
    ASSERT_TRUE(client.Connected());
    std::size_t sent = 0;
    for (const auto& j : junk) {
        SCOPED_TRACE(j.name);
        ASSERT_TRUE(client.Send(j.bytes));
        ++sent;
        EXPECT_TRUE(WaitUntil([&] { return server_->JunkCount() >= sent; }, 2s))
            << "not counted as junk";
    }
    EXPECT_FALSE(client.Receive(100ms).has_value()) << "junk got an answer";
    EXPECT_EQ(server_->Queries().size(), 0u) << "junk recorded as a query";

    const Lookup lookup = Resolve(kName);
    EXPECT_EQ(lookup.error, 0) << ::gai_strerror(lookup.error);
    EXPECT_EQ(lookup.address, kAddress);
}

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST_F(LookupSupportTest, ChildProcessesLookUpThroughTheTestServerToo) {
    NameServer& server = Serve({{kName, AnswerAddress(kAddress)}});
    EXPECT_THAT(Capture("getent ahostsv4 " + kName), HasSubstr(kAddress + " "));
    EXPECT_EQ(server.QueriesFor(kName).size(), 1u);
}

TEST_F(LookupSupportTest, OnlyThisProcessSeesTheTestOwnedFiles) {
    Serve({});
    const auto read = [](const char* path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_THAT(read("/etc/resolv.conf"), HasSubstr("nameserver " + host_->Address() + "\n"));
    EXPECT_THAT(read("/etc/nsswitch.conf"), HasSubstr("\nhosts: files dns\n"));
    const std::string machine = ReadMachineFile("/etc/resolv.conf");
    EXPECT_NE(machine, "");
    EXPECT_THAT(machine, Not(HasSubstr(host_->Address())));
}

}  // namespace
}  // namespace quorvex::test
