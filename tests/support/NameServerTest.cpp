// The lookup test setup itself: getaddrinfo(AF_INET), as the probes call it, through the private
// resolver setup against a scripted NameServer in a test host; A and AAAA records through every
// family a lookup may ask for, and a name whose records change between lookups; the server's
// answers on the wire; junk datagrams; and child processes that look up through the same setup.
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
// Only ever resolved, never contacted (RFC 5737, RFC 3849).
const std::string kAddress = "198.51.100.7";
const std::string kOtherAddress = "198.51.100.8";
const std::string kAddress6 = "2001:db8::7";
const std::string kOtherAddress6 = "2001:db8:0:1::8";
constexpr std::chrono::milliseconds kTimeout =
    std::chrono::seconds(ResolverOptions{}.timeoutSeconds);
// The most a lookup that waits for nothing may take: a round trip over the test host's link,
// stretched by a loaded two-core machine and the sanitizers.
constexpr auto kPrompt = 500ms;

struct Lookup {
    int error = 0;                       // getaddrinfo's result
    std::string address;                 // the first address, when it succeeded
    std::vector<std::string> addresses;  // all of them, in getaddrinfo's order
    std::chrono::milliseconds took{};
};

// getaddrinfo() of `name` for `family` (AF_INET, AF_INET6 or AF_UNSPEC), without flags.
Lookup Resolve(const std::string& name, int family = AF_INET) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;  // one result per address
    addrinfo* result = nullptr;
    Lookup lookup;
    const auto start = std::chrono::steady_clock::now();
    lookup.error = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    lookup.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (lookup.error != 0) return lookup;
    for (const addrinfo* r = result; r; r = r->ai_next) {
        char text[INET6_ADDRSTRLEN];
        const void* address =
            r->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr)
                : &reinterpret_cast<sockaddr_in6*>(r->ai_addr)->sin6_addr;
        lookup.addresses.push_back(::inet_ntop(r->ai_family, address, text, sizeof text));
    }
    ::freeaddrinfo(result);
    if (!lookup.addresses.empty()) lookup.address = lookup.addresses.front();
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

// What a lookup of each family gives for names with only an A record, only an AAAA record, or
// both, and the queries it cost: one per record type the family asks for.
TEST_F(LookupSupportTest, EachFamilyGetsTheRecordsOfItsTypes) {
    const std::string onlyA = "a.quorvex.test", onlyAaaa = "aaaa.quorvex.test",
                      both = "both.quorvex.test";
    const struct {
        const char* name;
        std::string queried;
        int family;
        int error;
        std::vector<std::string> addresses;  // in any order
        std::size_t aQueries, aaaaQueries;
    } cases[] = {
        {"only_aaaa_as_ipv6", onlyAaaa, AF_INET6, 0, {kAddress6}, 0, 1},
        {"only_aaaa_as_any", onlyAaaa, AF_UNSPEC, 0, {kAddress6}, 1, 1},
        // The name exists, without an address of the family (NOERROR without records).
        {"only_aaaa_as_ipv4", onlyAaaa, AF_INET, EAI_NODATA, {}, 1, 0},
        {"only_a_as_ipv6", onlyA, AF_INET6, EAI_NODATA, {}, 0, 1},
        {"only_a_as_any", onlyA, AF_UNSPEC, 0, {kAddress}, 1, 1},
        {"both_as_ipv4", both, AF_INET, 0, {kAddress}, 1, 0},
        {"both_as_ipv6", both, AF_INET6, 0, {kAddress6, kOtherAddress6}, 0, 1},
        {"both_as_any", both, AF_UNSPEC, 0, {kAddress, kAddress6, kOtherAddress6}, 1, 1},
    };
    NameServer& server = Serve({{onlyA, AnswerAddress(kAddress)},
                                {onlyAaaa, AnswerAddress(kAddress6)},
                                {both, AnswerAddresses({kAddress, kAddress6, kOtherAddress6})}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t aBefore = server.QueriesFor(c.queried, kTypeA).size();
        const std::size_t aaaaBefore = server.QueriesFor(c.queried, kTypeAaaa).size();
        const Lookup got = Resolve(c.queried, c.family);
        EXPECT_EQ(got.error, c.error) << ::gai_strerror(got.error);
        EXPECT_THAT(got.addresses, testing::UnorderedElementsAreArray(c.addresses));
        EXPECT_LE(got.took, kPrompt);
        EXPECT_EQ(server.QueriesFor(c.queried, kTypeA).size() - aBefore, c.aQueries);
        EXPECT_EQ(server.QueriesFor(c.queried, kTypeAaaa).size() - aaaaBefore, c.aaaaQueries);
    }
}

// A name's records change between lookups, as a name that moves to another host does: each
// lookup gets the records of the moment, the queries are recorded with their types, and a new
// script counts its queries from 0.
TEST_F(LookupSupportTest, ANameMovesBetweenLookups) {
    NameServer& server = Serve({{kName, AnswerAddress(kAddress6)}});
    const struct {
        const char* name;
        NameScript script;  // set before the lookup; empty: the script stays
        int error;
        std::vector<std::string> addresses;
    } steps[] = {
        {"first_address", nullptr, 0, {kAddress6}},
        {"moved",
         AnswerAddresses({kOtherAddress, kOtherAddress6}),
         0,
         {kOtherAddress, kOtherAddress6}},
        {"new_script_fails_its_first_queries",
         FailThenAnswer(1, Rcode::ServFail, kAddress6),
         EAI_AGAIN,
         {}},
        {"then_answers", nullptr, 0, {kAddress6}},
    };
    std::vector<std::uint16_t> types;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.script) server.SetScript(kName, step.script);
        const Lookup got = Resolve(kName, AF_UNSPEC);
        EXPECT_EQ(got.error, step.error) << ::gai_strerror(got.error);
        EXPECT_THAT(got.addresses, testing::UnorderedElementsAreArray(step.addresses));
        types.push_back(kTypeA);
        types.push_back(kTypeAaaa);
    }
    // Removing the name makes it unknown.
    server.SetScript(kName, nullptr);
    EXPECT_EQ(Resolve(kName, AF_UNSPEC).error, EAI_NONAME);
    types.push_back(kTypeA);
    types.push_back(kTypeAaaa);

    // A lookup of any family asks for both types at once, in either order.
    const auto queries = server.Queries();
    ASSERT_EQ(queries.size(), types.size());
    for (std::size_t i = 0; i < queries.size(); i += 2) {
        EXPECT_EQ(queries[i].name, kName);
        EXPECT_THAT((std::vector{queries[i].type, queries[i + 1].type}),
                    testing::UnorderedElementsAre(kTypeA, kTypeAaaa));
    }
}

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
    std::vector<std::string> records;  // the addresses of the answer's records, in order
};

// The RDATA of an address record: 4 bytes for IPv4, 16 for IPv6.
std::vector<std::uint8_t> AddressBytes(const std::string& address) {
    std::uint8_t bytes[16];
    if (::inet_pton(AF_INET, address.c_str(), bytes) == 1) return {bytes, bytes + 4};
    if (::inet_pton(AF_INET6, address.c_str(), bytes) == 1) return {bytes, bytes + 16};
    ADD_FAILURE() << "not an address: " << address;
    return {};
}

// An answer record as the server writes it: a pointer to the question's name, the type, class
// IN, a TTL of 0 (no resolver keeps it, so a name can move), RDLENGTH and RDATA.
std::vector<std::uint8_t> AddressRecord(std::uint16_t type, const std::string& address) {
    const auto data = AddressBytes(address);
    std::vector<std::uint8_t> out;
    for (const std::uint16_t field :
         {std::uint16_t{0xC00C}, type, std::uint16_t{1}, std::uint16_t{0}, std::uint16_t{0},
          static_cast<std::uint16_t>(data.size())})
        Append16(out, field);
    return out + data;
}

TEST_F(LookupSupportTest, AnswersEveryTypeAndNameOnTheWireAsScripted) {
    const std::string onlyAaaa = "aaaa.quorvex.test", both = "both.quorvex.test";
    const WireCase cases[] = {
        {"a_of_a_known_name_in_other_case",
         "LOOKUP.Quorvex.Test",
         kTypeA,
         Rcode::NoError,
         {kAddress}},
        {"aaaa_of_an_a_only_name", kName, kTypeAaaa, Rcode::NoError, {}},
        {"mx_of_a_known_name", kName, 15, Rcode::NoError, {}},
        {"aaaa_of_an_unknown_name", "other.quorvex.test", kTypeAaaa, Rcode::NxDomain, {}},
        {"aaaa_of_an_aaaa_only_name", onlyAaaa, kTypeAaaa, Rcode::NoError, {kAddress6}},
        {"a_of_an_aaaa_only_name", onlyAaaa, kTypeA, Rcode::NoError, {}},
        {"a_of_a_name_with_both", both, kTypeA, Rcode::NoError, {kAddress}},
        {"aaaa_of_a_name_with_both", both, kTypeAaaa, Rcode::NoError, {kAddress6, kOtherAddress6}},
    };
    Serve({{kName, AnswerAddress(kAddress)},
           {onlyAaaa, AnswerAddress(kAddress6)},
           {both, AnswerAddresses({kAddress6, kAddress, kOtherAddress6})}});
    WireClient client(host_->Address());
    ASSERT_TRUE(client.Connected());
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto query = Query(c.queried, c.type);
        ASSERT_TRUE(client.Send(query));
        const auto reply = client.Receive(kPatience);
        ASSERT_TRUE(reply.has_value());
        ASSERT_GE(reply->size(), query.size());
        EXPECT_EQ(At16(*reply, 0), 0x5151) << "the query's ID";
        // QR, AA, RD as asked, RA; the rcode in the low four bits.
        EXPECT_EQ(At16(*reply, 2), 0x8580 | static_cast<std::uint16_t>(c.rcode));
        EXPECT_EQ(At16(*reply, 4), 1);
        EXPECT_EQ(At16(*reply, 6), c.records.size());
        EXPECT_TRUE(std::equal(query.begin() + 12, query.end(), reply->begin() + 12))
            << "the question, as asked";
        std::vector<std::uint8_t> expected;
        for (const std::string& address : c.records)
            expected = expected + AddressRecord(c.type, address);
        EXPECT_EQ(std::vector<std::uint8_t>(
                      reply->begin() + static_cast<std::ptrdiff_t>(query.size()), reply->end()),
                  expected);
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
        EXPECT_TRUE(WaitUntil([&] { return server_->JunkCount() >= sent; }, kPatience))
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
    const std::string v6 = "v6.quorvex.test";
    NameServer& server = Serve({{kName, AnswerAddress(kAddress)}, {v6, AnswerAddress(kAddress6)}});
    EXPECT_THAT(Capture("getent ahostsv4 " + kName), HasSubstr(kAddress + " "));
    EXPECT_EQ(server.QueriesFor(kName).size(), 1u);
    // getent asks with AI_ADDRCONFIG: AAAA only where an IPv6 address other than ::1 is up, as
    // this side of the test host's link has.
    EXPECT_THAT(Capture("getent ahostsv6 " + v6), HasSubstr(kAddress6 + " "));
    EXPECT_EQ(server.QueriesFor(v6, kTypeAaaa).size(), 1u);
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
