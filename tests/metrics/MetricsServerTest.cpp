// The Prometheus endpoint over real TCP on 127.0.0.1: what it answers, keep-alive, and what
// misbehaving clients can and cannot do to it. The limits are shortened so the timeouts act
// within a test, or lengthened so that none acts; each hostile client is followed by a normal
// scrape, which must be answered, and by a count of the process's descriptors, which must
// return to where it was.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime's allocator interface; g++ 12 installs no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "metrics/Exposition.h"
#include "metrics/MetricsServer.h"
#include "tests/support/Endpoint.h"
#include "tests/support/HostileClients.h"
#include "tests/support/HttpClient.h"
#include "tests/support/ProcessState.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;
using test::HttpClient;
using test::kLate;
using test::kPatience;
using test::LargeSnapshot;
using test::OpenDescriptorCount;
using test::RawConnection;
using test::ShortLimits;
using test::Since;
using test::Snapshot;
using test::ThreadsNamed;
using test::Unhurried;
using test::WaitUntil;
using Clock = std::chrono::steady_clock;

SnapshotSource Fixed(MetricsSnapshot snapshot) {
    return [snapshot] { return snapshot; };
}

std::string Header(const HttpClient::Response& response, http::field name) {
    const auto value = response[name];
    return std::string(value.data(), value.size());
}

// What the server calls its thread (/proc/self/task/*/comm).
constexpr const char* kServerThread = "quorvex-metrics";

// The bytes this process has allocated and not freed; a sanitizer's allocator does not count
// what it holds back in quarantine.
std::size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();  // all arenas, the server thread's among them
    return info.uordblks + info.hblkhd;
#endif
}

// The most the kernel buffers for the sending side of one TCP socket (net.ipv4.tcp_wmem's
// largest): a write of more than that to a client that does not read stays unfinished.
std::size_t KernelSendBufferMax() {
    std::size_t least = 0, initial = 0, largest = 4 << 20;
    std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> least >> initial >> largest;
    return largest;
}

class ServerTest : public testing::Test {
protected:
    MetricsServer& Serve(SnapshotSource source = Fixed(Snapshot(3)),
                         ServerLimits limits = Unhurried()) {
        limits_ = limits;
        server_ = std::make_unique<MetricsServer>(
            tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), std::move(source), limits);
        return *server_;
    }
    tcp::endpoint Endpoint() const { return server_->LocalEndpoint(); }

    // A normal scrape on a fresh connection gets the whole exposition.
    void ExpectScrapeAnswered(const MetricsSnapshot& expected = Snapshot(3)) {
        try {
            HttpClient client(Endpoint(), kPatience);
            const auto response = client.Get("/metrics");
            EXPECT_EQ(response.result_int(), 200u);
            EXPECT_TRUE(response.body() == WriteExposition(expected)) << "another exposition";
        } catch (const boost::system::system_error& error) {
            ADD_FAILURE() << "scrape failed: " << error.what();
        }
    }

    ServerLimits limits_;
    std::unique_ptr<MetricsServer> server_;
};

TEST_F(ServerTest, PortZeroGetsARealPortOnLoopback) {
    Serve();
    EXPECT_NE(Endpoint().port(), 0);
    EXPECT_EQ(Endpoint().address(), boost::asio::ip::address_v4::loopback());
    ExpectScrapeAnswered();
}

// In a network namespace of its own (its loopback up, net.ipv6.bindv6only set to `v6Only`): a
// server listening on [::] answers a scrape over 127.0.0.1 and one over ::1. Empty when both are
// answered, else what failed. Runs on the calling thread, which it moves into the namespace.
std::string ScrapeOverIpv4AndIpv6FromAnyAddress(bool v6Only) {
    if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
    if (fd >= 0) ::close(fd);
    if (!up) return "cannot bring the namespace's loopback up";
    // The namespace's own setting, opened from this thread.
    std::ofstream("/proc/sys/net/ipv6/bindv6only") << (v6Only ? "1" : "0");

    const MetricsSnapshot snapshot = Snapshot(2);
    MetricsServer server(tcp::endpoint(boost::asio::ip::address_v6::any(), 0), Fixed(snapshot));
    std::string failures;
    for (const boost::asio::ip::address& address :
         {boost::asio::ip::address(boost::asio::ip::address_v4::loopback()),
          boost::asio::ip::address(boost::asio::ip::address_v6::loopback())}) {
        try {
            HttpClient client(tcp::endpoint(address, server.LocalEndpoint().port()), kPatience);
            if (client.Get("/metrics").body() != WriteExposition(snapshot))
                failures += address.to_string() + ": another answer; ";
        } catch (const boost::system::system_error& error) {
            failures += address.to_string() + ": " + error.what() + "; ";
        }
    }
    return failures;
}

class ServerOnAnyIpv6Address : public testing::TestWithParam<bool> {};

// [::]:PORT takes IPv4 connections too, whatever the system's net.ipv6.bindv6only says.
TEST_P(ServerOnAnyIpv6Address, AnswersOverIpv4AndIpv6) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    std::string failures;
    std::thread([&] { failures = ScrapeOverIpv4AndIpv6FromAnyAddress(GetParam()); }).join();
    EXPECT_EQ(failures, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ServerOnAnyIpv6Address, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Bindv6onlySet" : "Bindv6onlyClear");
});

TEST_F(ServerTest, TakenPortThrowsSystemError) {
    Serve();
    EXPECT_THROW(MetricsServer(Endpoint(), Fixed(Snapshot(1))), boost::system::system_error);
    ExpectScrapeAnswered();
}

struct RequestCase {
    const char* name;
    http::verb method;
    std::string target;
    unsigned status;
    std::string allow;  // the Allow header expected, if any
};

void PrintTo(const RequestCase& row, std::ostream* out) { *out << row.name; }

class ServerRequest : public ServerTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(ServerRequest, AnswersAndKeepsTheConnection) {
    const RequestCase& row = GetParam();
    const MetricsSnapshot snapshot = Snapshot(2);
    Serve(Fixed(snapshot));
    HttpClient client(Endpoint());
    const auto response = client.Request(row.method, row.target);
    EXPECT_EQ(response.result_int(), row.status);
    EXPECT_EQ(Header(response, http::field::allow), row.allow);
    if (row.status == 200) {
        EXPECT_EQ(Header(response, http::field::content_type), kExpositionContentType);
        EXPECT_EQ(response.body(), WriteExposition(snapshot));
    }
    EXPECT_TRUE(response.keep_alive());
    // The same connection serves the next scrape.
    EXPECT_EQ(client.Get("/metrics").result_int(), 200u);
}

INSTANTIATE_TEST_SUITE_P(Rows, ServerRequest,
                         testing::ValuesIn(std::vector<RequestCase>{
                             {"GetMetrics", http::verb::get, "/metrics", 200, ""},
                             {"QueryStringIgnored", http::verb::get,
                              "/metrics?name[]=quorvex_replies_total", 200, ""},
                             {"EmptyQueryString", http::verb::get, "/metrics?", 200, ""},
                             {"Root", http::verb::get, "/", 404, ""},
                             {"TrailingSlash", http::verb::get, "/metrics/", 404, ""},
                             {"LongerPath", http::verb::get, "/metricsx", 404, ""},
                             {"PathIsCaseSensitive", http::verb::get, "/Metrics", 404, ""},
                             {"EncodedPath", http::verb::get, "/%6Detrics", 404, ""},
                             {"PostElsewhereIsNotFound", http::verb::post, "/x", 404, ""},
                             {"Post", http::verb::post, "/metrics", 405, "GET"},
                             {"Put", http::verb::put, "/metrics", 405, "GET"},
                             {"Delete", http::verb::delete_, "/metrics", 405, "GET"},
                             {"Head", http::verb::head, "/metrics", 405, "GET"},
                             {"Options", http::verb::options, "/metrics", 405, "GET"},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, EveryScrapeReadsAFreshSnapshotOnTheServersThread) {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<bool> onTestThread{false};
    const auto testThread = std::this_thread::get_id();
    Serve([&] {
        if (std::this_thread::get_id() == testThread) onTestThread = true;
        MetricsSnapshot snapshot{"raw", {{"h", 0, ++calls, 0, 0, 0, 0, 0}}};
        return snapshot;
    });
    HttpClient client(Endpoint());
    EXPECT_THAT(client.Get("/metrics").body(),
                testing::HasSubstr("quorvex_replies_total{target=\"h\"} 1\n"));
    EXPECT_THAT(client.Get("/metrics").body(),
                testing::HasSubstr("quorvex_replies_total{target=\"h\"} 2\n"));
    EXPECT_FALSE(onTestThread);
}

TEST_F(ServerTest, SourceThatThrowsGets500AndTheServerServesOn) {
    std::atomic<bool> fail{true};
    Serve([&] {
        if (fail) throw std::runtime_error("figures unavailable");
        return Snapshot(3);
    });
    HttpClient client(Endpoint());
    EXPECT_EQ(client.Get("/metrics").result_int(), 500u);
    fail = false;
    EXPECT_EQ(client.Get("/metrics").result_int(), 200u);
}

TEST_F(ServerTest, KeepAliveServesManyScrapesOnOneConnection) {
    Serve();
    HttpClient client(Endpoint());
    ASSERT_EQ(client.Get("/metrics").result_int(), 200u);  // the server holds the connection now
    const int descriptors = OpenDescriptorCount();
    for (int i = 0; i < 5; ++i) {
        const auto response = client.Get("/metrics");
        EXPECT_EQ(response.result_int(), 200u);
        EXPECT_TRUE(response.keep_alive());
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a scrape opened a connection of its own";
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
    Serve();
    RawConnection connection(Endpoint());
    ASSERT_TRUE(
        connection.Send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                        "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody"
                        "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const std::string answers = connection.ReadUntilClosed(kPatience);
    std::vector<std::string> statuses;
    for (std::size_t at = answers.find("HTTP/1.1 "); at != std::string::npos;
         at = answers.find("HTTP/1.1 ", at + 1))
        statuses.push_back(answers.substr(at + 9, 3));
    EXPECT_EQ(statuses, (std::vector<std::string>{"404", "200", "405", "200"}));
}

TEST_F(ServerTest, Http10RequestIsAnsweredAndTheConnectionClosed) {
    Serve();
    RawConnection connection(Endpoint());
    ASSERT_TRUE(connection.Send("GET /metrics HTTP/1.0\r\n\r\n"));
    const std::string answer = connection.ReadUntilClosed(kPatience);
    EXPECT_THAT(answer, testing::StartsWith("HTTP/1.0 200 OK\r\n"));
    EXPECT_THAT(answer, testing::EndsWith(WriteExposition(Snapshot(3))));
    EXPECT_TRUE(connection.PeerClosed()) << "kept open after an HTTP/1.0 answer";
}

// Sockets the server opens must not outlive an exec of another program: the window starts the
// desktop's viewer for the read-me from another thread.
TEST_F(ServerTest, EveryDescriptorTheServerOpensIsCloseOnExec) {
    std::set<int> before;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        before.insert(std::stoi(entry.path().filename().string()));
    Serve();
    // A kept-alive connection: the server holds an accepted socket for it.
    RawConnection connection(Endpoint());
    ASSERT_TRUE(connection.Send("GET /metrics HTTP/1.1\r\n\r\n"));
    ASSERT_THAT(connection.ReadResponse(kPatience), testing::StartsWith("HTTP/1.1 200 OK"));
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        if (before.count(fd) != 0 || flags < 0) continue;  // older, or the directory's own
        ++checked;
        EXPECT_NE(flags & FD_CLOEXEC, 0) << std::filesystem::read_symlink(entry.path());
    }
    // The listening socket, the accepted one, and the client's at least.
    EXPECT_GE(checked, 3);
    EXPECT_FALSE(connection.PeerClosed());
}

// Stop closes the listening socket and every connection, whatever it is doing; each cancelled
// handler ends its work, so the server's thread runs out of work and ends without being told.
TEST_F(ServerTest, StopClosesEveryConnectionAndTheThreadEndsByItself) {
    const MetricsSnapshot snapshot = LargeSnapshot(2 << 20);
    Serve(Fixed(snapshot));
    ASSERT_TRUE(WaitUntil([] { return ThreadsNamed(kServerThread).size() == 1; }, kPatience));
    // The listening socket's among them, and the I/O context's own, which stay till destruction.
    const int descriptors = OpenDescriptorCount();
    std::vector<RawConnection> open = test::OpenIdleConnections(Endpoint(), 2);
    for (RawConnection& keptAlive : test::OpenKeptAliveConnections(Endpoint(), 2))
        open.push_back(std::move(keptAlive));
    // Answers of 2 MiB, more of them than the kernel buffers: a write stays unfinished.
    for (RawConnection& stalled :
         test::OpenStalledReaders(Endpoint(), 2, KernelSendBufferMax() / (2 << 20) + 2))
        open.push_back(std::move(stalled));
    open.emplace_back(Endpoint());
    ASSERT_TRUE(open.back().Send("GET /metrics HTTP/1.1\r\nX-Half-Sent: "));
    // Every connection is the server's now: a scrape after them is answered.
    ExpectScrapeAnswered(snapshot);

    server_->Stop();
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed(kServerThread).empty(); }, kPatience))
        << "the server's thread still runs: a cancelled handler went on";
    // Every socket of the server is closed, the listening one too: the clients' are left.
    EXPECT_TRUE(WaitUntil(
        [&] { return OpenDescriptorCount() == descriptors - 1 + static_cast<int>(open.size()); },
        kPatience));
    // A stalled reader sees the end after what the kernel still held for it.
    for (std::size_t i = 0; i < open.size(); ++i) {
        open[i].ReadUntilClosed(kPatience);
        EXPECT_TRUE(open[i].PeerClosed()) << "connection " << i;
    }
    EXPECT_THROW(RawConnection{Endpoint()}, std::system_error) << "still listening";
}

TEST_F(ServerTest, DestructionClosesOpenConnectionsAndReturnsAtOnce) {
    const int descriptors = OpenDescriptorCount();
    Serve();
    {
        auto idle = test::OpenIdleConnections(Endpoint(), 3);
        HttpClient keptAlive(Endpoint());
        ASSERT_EQ(keptAlive.Get("/metrics").result_int(), 200u);
        const auto start = Clock::now();
        server_.reset();
        EXPECT_LT(Since(start), kPatience) << "waited for the connections' timeouts";
        for (auto& connection : idle) EXPECT_TRUE(connection.PeerClosed(kPatience));
        EXPECT_THROW(keptAlive.Get("/metrics"), boost::system::system_error);
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// A misbehaving client: runs against the server and checks what it saw.
struct HostileCase {
    const char* name;
    MetricsSnapshot snapshot;  // served
    std::function<void(const tcp::endpoint&, const ServerLimits&)> run;
    ServerLimits limits = ShortLimits();
};

void PrintTo(const HostileCase& row, std::ostream* out) { *out << row.name; }

class ServerUnderHostileClient : public ServerTest,
                                 public testing::WithParamInterface<HostileCase> {};

TEST_P(ServerUnderHostileClient, AnswersTheNextScrapeAndFreesItsDescriptors) {
    const MetricsSnapshot& snapshot = GetParam().snapshot;
    Serve(Fixed(snapshot), GetParam().limits);
    const int descriptors = OpenDescriptorCount();
    GetParam().run(Endpoint(), limits_);
    ExpectScrapeAnswered(snapshot);
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == descriptors; }, kPatience))
        << OpenDescriptorCount() << " descriptors open, " << descriptors << " before";
}

// Neither a 200 nor anything but the given status, if the server answered before cutting off.
void ExpectRefusedWith(const std::string& answer, const std::string& status) {
    if (!answer.empty()) {
        EXPECT_THAT(answer, testing::StartsWith("HTTP/1.1 " + status + " "));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerUnderHostileClient,
    testing::ValuesIn(std::vector<HostileCase>{
        {"RequestLineOfOneMebibyte", Snapshot(3),
         [](const tcp::endpoint& server, const ServerLimits&) {
             ExpectRefusedWith(test::SendHugeRequestLine(server, 1 << 20), "431");
         }},
        {"HeadersBeyondTheLimit", Snapshot(3),
         [](const tcp::endpoint& server, const ServerLimits& limits) {
             RawConnection connection(server);
             std::string fields;
             while (fields.size() <= limits.maxHeaderBytes)
                 fields += "X-Filler: " + std::string(100, 'f') + "\r\n";
             connection.Send("GET /metrics HTTP/1.1\r\n" + fields + "\r\n");
             EXPECT_THAT(connection.ReadUntilClosed(kPatience),
                         testing::StartsWith("HTTP/1.1 431 "));
         }},
        {"BodyBeyondTheLimit", Snapshot(3),
         [](const tcp::endpoint& server, const ServerLimits& limits) {
             RawConnection connection(server);
             const std::size_t length = limits.maxBodyBytes + 1;
             connection.Send("POST /metrics HTTP/1.1\r\nContent-Length: " + std::to_string(length) +
                             "\r\n\r\n" + std::string(length, 'b'));
             ExpectRefusedWith(connection.ReadUntilClosed(kPatience), "413");
         }},
        {"GarbageBytes", Snapshot(3),
         [](const tcp::endpoint& server, const ServerLimits&) {
             for (unsigned seed = 1; seed <= 20; ++seed)
                 ExpectRefusedWith(test::SendGarbage(server, 64 << 10, seed), "400");
         }},
        {"GarbageAfterAGoodRequest", Snapshot(3),
         [](const tcp::endpoint& server, const ServerLimits&) {
             RawConnection connection(server);
             connection.Send("GET /metrics HTTP/1.1\r\n\r\n\x01\x02 \xFF\r\n\r\n");
             const std::string answer = connection.ReadUntilClosed(kPatience);
             EXPECT_THAT(answer, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
             EXPECT_THAT(answer, testing::HasSubstr("HTTP/1.1 400 "));
         }},
        // Those beyond the limit are closed at once, as no connection waits between requests;
        // the first ones are kept. Closing them frees their descriptors.
        {"FiveHundredIdleConnections", Snapshot(3),
         [](const tcp::endpoint& server, const ServerLimits& limits) {
             auto idle = test::OpenIdleConnections(server, 500);
             const auto closedNow = [&] {
                 std::size_t closed = 0;
                 for (auto& connection : idle) closed += connection.PeerClosed() ? 1 : 0;
                 return closed;
             };
             ASSERT_TRUE(WaitUntil(
                 [&] { return closedNow() >= idle.size() - limits.maxConnections; }, kPatience));
             for (std::size_t i = 0; i < limits.maxConnections; ++i)
                 EXPECT_FALSE(idle[i].PeerClosed()) << "connection " << i;
         },
         Unhurried()},
        {"SilentConnectionIsCutOffAtTheRequestTimeout", Snapshot(3),
         [](const tcp::endpoint& server, const ServerLimits& limits) {
             RawConnection connection(server);
             const auto start = Clock::now();
             EXPECT_TRUE(connection.PeerClosed(limits.requestTimeout + kLate));
             EXPECT_GE(Since(start), limits.requestTimeout - 50ms);
         }},
        {"SlowSenderIsCutOffAtTheRequestTimeout", Snapshot(3),
         [](const tcp::endpoint& server, const ServerLimits& limits) {
             // One byte every 50 ms: the whole request would take 6 s.
             const std::string request =
                 "GET /metrics HTTP/1.1\r\nX-Slow: " + std::string(90, 's') + "\r\n\r\n";
             const auto lasted = test::SendSlowly(server, request, 50ms);
             EXPECT_GE(lasted, limits.requestTimeout - 50ms);
             EXPECT_LT(lasted, limits.requestTimeout + kLate);
         }},
        {"KeptAliveConnectionIsClosedAtTheIdleTimeout", Snapshot(3),
         [](const tcp::endpoint& server, const ServerLimits& limits) {
             RawConnection connection(server);
             connection.Send("GET /metrics HTTP/1.1\r\n\r\n");
             const auto start = Clock::now();
             EXPECT_TRUE(connection.PeerClosed(limits.idleTimeout + kLate));
             EXPECT_GE(Since(start), limits.idleTimeout - 50ms);
         }},
        {"ReaderThatNeverReadsIsCutOffAtTheWriteTimeout", LargeSnapshot(2 << 20),
         [](const tcp::endpoint& server, const ServerLimits& limits) {
             const int descriptors = OpenDescriptorCount();
             RawConnection connection(server);
             std::string requests;
             for (int i = 0; i < 20; ++i) requests += "GET /metrics HTTP/1.1\r\n\r\n";
             connection.Send(requests);
             // The server has taken the connection: its socket and this side's.
             ASSERT_TRUE(
                 WaitUntil([&] { return OpenDescriptorCount() == descriptors + 2; }, kPatience));
             const auto start = Clock::now();
             // The server's side closes, though this side never reads: one descriptor left.
             EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == descriptors + 1; },
                                   limits.writeTimeout + kLate));
             // At the write timeout, not before (the write began before `start`, by less than
             // this test's polling lags).
             EXPECT_GE(Since(start), limits.writeTimeout / 2);
         }},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// What a connection does while all the server's connections are taken and one more arrives.
enum class Holding {
    KeptAlive,    // answered, and waiting for its next request
    HalfRequest,  // in the middle of its request
    Silent,       // connected, and has sent nothing yet
};

struct RoomCase {
    const char* name;
    std::vector<std::pair<Holding, std::size_t>> open;  // how many of each, in the order opened
    bool firstAsksAgain;  // connection 0 is answered once more, so it has waited least
    int closed;           // the connection closed to make room; -1: none, the newcomer is refused
};

void PrintTo(const RoomCase& row, std::ostream* out) { *out << row.name; }

class ServerFull : public ServerTest, public testing::WithParamInterface<RoomCase> {};

TEST_P(ServerFull, ANewConnectionClosesTheLongestKeptAliveOneOrIsRefused) {
    const RoomCase& row = GetParam();
    Serve();
    std::vector<RawConnection> open;
    for (const auto& [holding, count] : row.open) {
        for (std::size_t i = 0; i < count; ++i) {
            if (holding == Holding::KeptAlive) {
                open.push_back(std::move(test::OpenKeptAliveConnections(Endpoint(), 1).front()));
                continue;
            }
            open.emplace_back(Endpoint());
            if (holding == Holding::HalfRequest) {
                ASSERT_TRUE(open.back().Send("GET /metrics HTTP/1.1\r\nX-Half-Sent: "));
            }
        }
    }
    ASSERT_EQ(open.size(), limits_.maxConnections);
    if (row.firstAsksAgain) {
        ASSERT_TRUE(open[0].Send("GET /metrics HTTP/1.1\r\n\r\n"));
        ASSERT_THAT(open[0].ReadResponse(kPatience), testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    }

    if (row.closed >= 0) {
        ExpectScrapeAnswered();
    } else {
        RawConnection newcomer(Endpoint());
        EXPECT_TRUE(newcomer.PeerClosed(kPatience)) << "no room, yet not refused";
    }
    for (std::size_t i = 0; i < open.size(); ++i) {
        const bool closed = static_cast<int>(i) == row.closed;
        EXPECT_EQ(open[i].PeerClosed(closed ? kPatience : 0ms), closed) << "connection " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerFull,
    testing::ValuesIn(std::vector<RoomCase>{
        {"AllKeptAliveTheFirstAnsweredMakesRoom", {{Holding::KeptAlive, 64}}, false, 0},
        {"IdleTimeCountsFromTheLatestAnswer", {{Holding::KeptAlive, 64}}, true, 1},
        {"OnlyAKeptAliveOneMakesRoom",
         {{Holding::HalfRequest, 32}, {Holding::Silent, 31}, {Holding::KeptAlive, 1}},
         false,
         63},
        {"NoneKeptAliveTheNewcomerIsRefused",
         {{Holding::HalfRequest, 32}, {Holding::Silent, 32}},
         false,
         -1},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Clients that ask and never read leave the server a response to hold each: together those stay
// within maxHeldResponseBytes, the ones waiting longest closed to make room, and a scrape after
// them is answered.
TEST_F(ServerTest, StalledReadersHoldNoMoreThanTheResponseLimitTogether) {
    const MetricsSnapshot snapshot = LargeSnapshot(1800000);  // as much as 1000 targets make
    const std::size_t response = WriteExposition(snapshot).size();
    std::atomic<std::size_t> scrapes{0};
    Serve(
        [&] {
            ++scrapes;
            return snapshot;
        },
        Unhurried());                // no reader is cut off by the write timeout during the test
    ExpectScrapeAnswered(snapshot);  // the server has made its first allocations
    const std::size_t before = AllocatedBytes();

    const auto readers = test::OpenStalledReaders(Endpoint(), limits_.maxConnections);
    // Every reader's response is built (one after the other, on the server's thread).
    ASSERT_TRUE(WaitUntil([&] { return scrapes == 1 + readers.size(); }, 60s)) << scrapes;
    ExpectScrapeAnswered(snapshot);
    const std::size_t held = AllocatedBytes() - before;
    EXPECT_LT(held, limits_.maxHeldResponseBytes + response)
        << held / 1024 << " KiB held for " << readers.size() << " readers of " << response / 1024
        << " KiB each";
}

// The limit never keeps a scrape from its answer: a response alone beyond it is written.
TEST_F(ServerTest, AResponseAloneBeyondTheLimitIsWrittenAndAStalledOneMakesRoom) {
    // Twice what the kernel buffers: a write to a client that does not read stays unfinished.
    const MetricsSnapshot snapshot = LargeSnapshot(2 * KernelSendBufferMax());
    const std::size_t response = WriteExposition(snapshot).size();
    std::atomic<std::size_t> scrapes{0};
    ServerLimits limits;
    limits.maxHeldResponseBytes = 1;
    Serve(
        [&] {
            ++scrapes;
            return snapshot;
        },
        limits);
    auto readers = test::OpenStalledReaders(Endpoint(), 1);
    ASSERT_TRUE(WaitUntil([&] { return scrapes == 1; }, 30s));
    // The scrape's answer comes after the reader's, so it is the one always written: whole,
    // however long a sanitizer build takes over it.
    ExpectScrapeAnswered(snapshot);
    // What the kernel held of the reader's answer, cut short, then the end.
    EXPECT_LT(readers[0].ReadUntilClosed(kPatience).size(), response);
    EXPECT_TRUE(readers[0].PeerClosed());
}

// accept(2) failing for want of descriptors leaves the connection queued and the listening
// socket readable; the server must wait, not spin, and take the connection once it can.
TEST_F(ServerTest, AcceptWithoutDescriptorsPausesInsteadOfSpinningAndRecovers) {
    QV_SKIP_WHERE_SANITIZER_NEEDS_DESCRIPTORS();
    Serve();
    // Sockets made before the descriptors run out; connecting needs no new descriptor here.
    const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    const timeval readTimeout{5, 0};
    ::setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &readTimeout, sizeof readTimeout);

    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    const rlimit low{static_cast<rlim_t>(OpenDescriptorCount() + 64), original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) filler.push_back(fd);

    const tcp::endpoint server = Endpoint();
    ASSERT_EQ(::connect(waiting, server.data(), static_cast<socklen_t>(server.size())), 0);
    const double cpu = test::CpuSeconds();
    std::this_thread::sleep_for(1s);
    const double busy = test::CpuSeconds() - cpu;

    for (int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_LT(busy, 0.2) << "the server's thread spun while accept had no descriptor";

    const std::string request = "GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::write(waiting, request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    std::string answer;
    char chunk[4096];
    for (ssize_t got; (got = ::read(waiting, chunk, sizeof chunk)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(got));
    ::close(waiting);
    EXPECT_THAT(answer, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    ExpectScrapeAnswered();
}

// Runs `body` in a child process whose stderr goes to the file `log`, opened so that the child
// can read it back through descriptor 2. Returns the child's exit status, or -1 when it has not
// ended within `deadline` (it is killed then). Call it while this process has no other thread.
int RunInChild(const std::function<int()>& body, const std::filesystem::path& log,
               std::chrono::milliseconds deadline) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(125);
        ::close(fd);
        ::_exit(body());
    }
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, deadline)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The lines in the file open at `fd`.
long LinesIn(int fd) {
    char chunk[4096];
    long lines = 0;
    off_t at = 0;
    for (ssize_t got; (got = ::pread(fd, chunk, sizeof chunk, at)) > 0; at += got)
        lines += std::count(chunk, chunk + got, '\n');
    return lines;
}

// How often a thread has waited (voluntary_ctxt_switches in its status file, open at `fd`). The
// server's thread waits once for each pause between tries of accept.
long WaitsOf(int fd) {
    char text[4096];
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return -1;
    text[got] = '\0';
    const char* field = std::strstr(text, "\nvoluntary_ctxt_switches:");
    return field != nullptr ? std::strtol(field + 25, nullptr, 10) : -1;
}

// Sends a request that closes the connection on the connected socket `fd`; true when the answer,
// read to its end, is a 200.
bool AnsweredOn(int fd) {
    const std::string request = "GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return false;
    std::string answer;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(got));
    return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
}

// The steps of DescriptorShortageRun; a failed one is the child's exit status.
constexpr const char* kShortageSteps[] = {
    "done",
    "setting up",
    "the first shortage was not reported",
    "the server did not try again after it",
    "the first connection was not answered once descriptors were back",
    "the second shortage was not reported",
    "the server did not try again after it",
    "the second connection was not answered once descriptors were back",
};

// In a child: descriptors run out twice, each time while a connection waits to be accepted, and
// come back in between; stderr (descriptor 2) is a file.
int DescriptorShortageRun() {
    ServerLimits limits;
    limits.acceptPause = 10ms;
    MetricsServer server(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0),
                         Fixed(Snapshot(1)), limits);
    // Everything that needs a descriptor is opened while there are some.
    std::vector<std::string> thread;
    WaitUntil([&] { return (thread = ThreadsNamed(kServerThread)).size() == 1; }, kPatience);
    if (thread.size() != 1) return 1;
    const int status =
        ::open(("/proc/self/task/" + thread[0] + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int second = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval readTimeout{5, 0};
    for (int fd : {first, second})
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &readTimeout, sizeof readTimeout);
    rlimit original{};
    if (status < 0 || first < 0 || second < 0 || ::getrlimit(RLIMIT_NOFILE, &original) != 0)
        return 1;
    const rlimit low{static_cast<rlim_t>(OpenDescriptorCount() + 16), original.rlim_max};

    // Below the low limit every descriptor is taken, and stays so: lowering the limit again
    // runs them out again.
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 1;
    std::vector<int> filler;
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) filler.push_back(fd);

    const tcp::endpoint endpoint = server.LocalEndpoint();
    const auto connect = [&](int fd) {
        return ::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0;
    };
    int step = 2;
    for (const int connection : {first, second}) {
        const long lines = LinesIn(STDERR_FILENO);
        if (!connect(connection) ||
            !WaitUntil([&] { return LinesIn(STDERR_FILENO) == lines + 1; }, kPatience))
            return step;
        ++step;
        // Several tries more, none of them reported again.
        const long waits = WaitsOf(status);
        if (!WaitUntil([&] { return WaitsOf(status) >= waits + 5; }, kPatience)) return step;
        ++step;
        if (::setrlimit(RLIMIT_NOFILE, &original) != 0 || !AnsweredOn(connection)) return step;
        ++step;
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 1;
    }
    ::setrlimit(RLIMIT_NOFILE, &original);
    for (int fd : filler) ::close(fd);
    return 0;
}

// At the descriptor limit the endpoint says so once on stderr, however often it tries again, and
// once more only after an accept has succeeded in between.
TEST_F(ServerTest, AcceptWithoutDescriptorsIsReportedOnceUntilItRecovers) {
    test::TempDir dir;
    const int status = RunInChild(DescriptorShortageRun, dir / "stderr", 60s);
    const std::string said = dir.Read("stderr");
    ASSERT_EQ(status, 0) << (status > 0 && status < static_cast<int>(std::size(kShortageSteps))
                                 ? kShortageSteps[status]
                                 : "the child did not run to its end")
                         << "; its stderr: " << said;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(said.substr(at, end - at));
    ASSERT_EQ(lines.size(), 2u) << said;
    for (const std::string& line : lines) {
        EXPECT_THAT(line, testing::StartsWith("quorvex: the metrics endpoint at 127.0.0.1:"));
        EXPECT_THAT(line, testing::HasSubstr(std::generic_category().message(EMFILE)));
    }
}

}  // namespace
}  // namespace quorvex
