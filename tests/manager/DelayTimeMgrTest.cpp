// DelayTimeMgr with real probes on loopback addresses and a namespace test host.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "manager/DelayTimeMgr.h"
#include "manager/ProbeTargets.h"
#include "probe/EchoMessage.h"
#include "tests/support/MgrTestPeer.h"
#include "tests/support/ProcessState.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::WaitUntil;

class MgrTest : public testing::Test {
protected:
    void SetUp() override { QV_REQUIRE_NETWORK_PRIVILEGES(); }

    // A manager over `list`, written as config.ini of a fresh temporary directory.
    std::unique_ptr<DelayTimeMgr> Manager(const std::string& list) {
        dir_.Write("config.ini", list);
        return std::make_unique<DelayTimeMgr>(dir_ / "config.ini");
    }

    TempDir dir_;
};

TEST_F(MgrTest, BuildsOneProbePerTargetInFileOrder) {
    auto manager = Manager("127.0.0.3\n#x\n127.0.0.1\n127.0.0.3\n");
    ASSERT_EQ(manager->probes.size(), 3u);
    EXPECT_EQ(manager->probes[0]->hostText, "127.0.0.3");
    EXPECT_EQ(manager->probes[1]->hostText, "127.0.0.1");
    EXPECT_EQ(manager->probes[2]->hostText, "127.0.0.3");
}

// Ends a child process: status 1 when its test has failed, after writing each failure to
// stderr, where the parent shows it.
[[noreturn]] void ExitWithTheTestsResult() {
    const testing::TestResult& result =
        *testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(),
                         part.message());
    }
    std::_Exit(result.Failed() ? 1 : 0);
}

// GetInstance builds one manager per process, so each test of it runs `body` in a child process
// of its own.
template <typename Body>
void InAFreshProcess(Body body) {
    EXPECT_EXIT(
        {
            body();
            ExitWithTheTestsResult();
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(MgrTest, GetInstanceBuildsOnceFromTheWorkingDirectory) {
    InAFreshProcess([&] {
        dir_.Write("config.ini", "127.0.0.1\n127.0.0.2\n");
        test::ScopedWorkingDirectory cwd(dir_.Path());
        DelayTimeMgr& first = DelayTimeMgr::GetInstance();
        dir_.Write("config.ini", "127.0.0.1\n127.0.0.2\n127.0.0.3\n");
        DelayTimeMgr& second = DelayTimeMgr::GetInstance();
        EXPECT_EQ(&first, &second);
        EXPECT_EQ(second.probes.size(), 2u) << "the target list is read once";
        first.Stop();
    });
}

// A construction that throws (here: the sockets cannot be opened) leaves no manager, and the
// next GetInstance reads the list again from the first line.
TEST_F(MgrTest, FailedConstructionLeavesNothingAndIsRetriedFromTheFirstLine) {
    InAFreshProcess([&] {
        dir_.Write("config.ini", "127.0.0.1\n127.0.0.2\n");
        int sources = 0;
        DelayTimeMgr::SetInstanceSource([&] {
            if (++sources == 1)
                throw boost::system::system_error(EPERM, boost::system::system_category(),
                                                  "socket");
            return OpenProbeTargets(dir_ / "config.ini");
        });
        EXPECT_THROW(DelayTimeMgr::GetInstance(), boost::system::system_error);

        dir_.Write("config.ini", "127.0.0.9\n127.0.0.2\n127.0.0.3\n");
        DelayTimeMgr& manager = DelayTimeMgr::GetInstance();
        ASSERT_EQ(manager.probes.size(), 3u);
        EXPECT_EQ(manager.probes[0]->hostText, "127.0.0.9");
        EXPECT_EQ(sources, 2);
    });
}

// Raw sockets of literal targets are connected as they open, so while they wait for their
// probe the kernel passes them over for other targets' datagrams; a name's socket waits for its
// lookup. Either way nothing is queued before the probe starts.
TEST_F(MgrTest, RawSocketsOfLiteralTargetsAreConnectedAsTheyOpen) {
    std::string why;
    const auto host =
        test::TestHost::Create(&why, {.clientNamespace = true, .clientAllowsPingSockets = false});
    if (!host) QV_SKIP_OR_FAIL(why);
    dir_.Write("config.ini", "127.0.0.7\nname.test\n" + host->Address() + "\n");
    ProbeTargets targets;
    ASSERT_TRUE(host->InClient([&] { targets = OpenProbeTargets(dir_ / "config.ini"); }));
    ASSERT_EQ(targets.kind, IcmpSocketKind::Raw);
    ASSERT_EQ(targets.sockets.size(), 3u);
    // The address each socket is connected to, as the kernel matches datagrams against it
    // (getpeername does not tell for raw sockets): the remote address in the client's
    // /proc/net/raw, found by the socket's inode.
    std::map<ino_t, std::string> remote;
    ASSERT_TRUE(host->InClient([&] {
        for (const test::ListedSocket& socket : test::ReadSocketTable("/proc/thread-self/net/raw"))
            remote[socket.inode] =
                socket.remoteAddress == 0
                    ? "not connected"
                    : boost::asio::ip::address_v4(socket.remoteAddress).to_string();
    }));
    const auto peer = [&](std::size_t i) {
        struct stat status {};
        if (::fstat(targets.sockets[i].get(), &status) != 0) return std::string("no socket");
        const auto found = remote.find(status.st_ino);
        return found == remote.end() ? std::string("not listed") : found->second;
    };
    EXPECT_EQ(peer(0), "127.0.0.7");
    EXPECT_EQ(peer(1), "not connected");
    EXPECT_EQ(peer(2), host->Address());
    // Still deaf: the test host's traffic and loopback's reach none of them.
    ASSERT_TRUE(host->InClient([&] {
        const int pinger = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        ASSERT_GE(pinger, 0);
        const IcmpHeader request = MakeEchoRequest(7, 1);
        for (const std::string& address : {std::string("127.0.0.7"), host->Address()}) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(boost::asio::ip::make_address_v4(address).to_uint());
            ::sendto(pinger, request.Bytes().data(), request.Bytes().size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        ::close(pinger);
    }));
    std::this_thread::sleep_for(200ms);
    for (std::size_t i = 0; i < targets.sockets.size(); ++i) {
        int queued = -1;
        ASSERT_EQ(::ioctl(targets.sockets[i].get(), FIONREAD, &queued), 0);
        EXPECT_EQ(queued, 0) << "socket " << i;
    }
}

TEST_F(MgrTest, StartTwiceRunsOneWorkerAndStopJoinsIt) {
    auto manager = Manager("127.0.0.1\n");
    manager->Start();
    // Counted after the first thread start: sanitizer runtimes add a helper thread of their own.
    const int threads = test::ThreadCount();
    manager->Start();
    EXPECT_EQ(test::ThreadCount(), threads);
    DelayTimeProbe& probe = *manager->probes[0];
    ASSERT_TRUE(WaitUntil([&] { return probe.Statistics().replyCount >= 1; }, 3s));

    manager->Stop();
    EXPECT_EQ(test::ThreadCount(), threads - 1);
    // Nothing runs any more: the statistics stay as they were.
    const ProbeStatistics before = probe.Statistics();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(probe.Statistics(), before);
}

TEST_F(MgrTest, StopWithoutStartDoesNothing) {
    auto manager = Manager("127.0.0.1\n");
    const int threads = test::ThreadCount();
    manager->Stop();
    EXPECT_EQ(test::ThreadCount(), threads);
    // The I/O service was not stopped: a later Start still probes.
    manager->Start();
    ASSERT_TRUE(WaitUntil([&] { return manager->probes[0]->Statistics().replyCount >= 1; }, 3s));
}

TEST_F(MgrTest, HandlerThatThrowsDoesNotStopTheOtherProbes) {
    auto manager = Manager("127.0.0.1\n127.0.0.2\n");
    manager->Start();
    ASSERT_TRUE(WaitUntil([&] { return manager->probes[1]->Statistics().replyCount >= 1; }, 3s));
    const std::uint64_t before = manager->probes[1]->Statistics().replyCount;
    boost::asio::post(DelayTimeMgrTestPeer::IoService(*manager),
                      [] { throw std::runtime_error("handler failed"); });
    EXPECT_TRUE(
        WaitUntil([&] { return manager->probes[1]->Statistics().replyCount >= before + 2; }, 3s));
    EXPECT_EQ(manager->probes[0]->Statistics().lostCount, 0u);
}

TEST_F(MgrTest, EmptyListKeepsTheWorkerAsleepUntilStop) {
    auto manager = Manager("# nothing to probe\n");
    EXPECT_TRUE(manager->probes.empty());
    manager->Start();
    std::this_thread::sleep_for(100ms);
    const double cpu = test::CpuSeconds();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(test::CpuSeconds() - cpu, 0.05) << "the worker spins while it has no work";
    const auto stopAt = std::chrono::steady_clock::now();
    manager->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 200ms);
}

// Nothing is sent, and so no reply timeout runs, before Start, however long that takes: a
// target listed first once showed a third of its requests lost because its 5 s wait ran out
// before the worker ever ran.
TEST_F(MgrTest, NothingIsSentAndNoTimeoutRunsBeforeStart) {
    std::string why;
    auto host = test::TestHost::Create(&why);
    if (!host) QV_SKIP_OR_FAIL(why);
    test::Responder responder(*host, test::AnswerAfter(10ms));
    ASSERT_EQ(responder.Error(), "");
    auto manager = Manager(host->Address() + "\n127.0.0.1\n");
    std::this_thread::sleep_for(DelayTimeProbe::kReplyTimeout + 300ms);
    EXPECT_TRUE(responder.Requests().empty());
    for (const auto& probe : manager->probes) {
        EXPECT_EQ(probe->Statistics().sentCount, 0u);
        EXPECT_EQ(probe->Statistics().state, ProbeState::Idle);
    }

    manager->Start();
    ASSERT_TRUE(WaitUntil([&] { return manager->probes[1]->Statistics().replyCount == 1; }, 2s));
    for (const auto& probe : manager->probes) EXPECT_EQ(probe->Statistics().lostCount, 0u);
}

// Probes start 50 us apart; a list too long for that to fit into 500 ms, closer together.
TEST(FirstRequests, StartOneAfterAnotherWithinHalfASecond) {
    using namespace std::chrono;
    const struct {
        std::size_t index, count;
        DelayTimeProbe::Clock::duration delay;
    } cases[] = {
        {0, 1, {}},
        {1, 20, microseconds(50)},
        {19, 20, microseconds(950)},
        {999, 1000, microseconds(49950)},
        {9999, 10000, microseconds(499950)},
        {19899, 19900, nanoseconds(19899 * (500000000 / 19900))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " of " << c.count);
        EXPECT_EQ(DelayTimeMgr::FirstRequestDelay(c.index, c.count), c.delay);
        EXPECT_LT(DelayTimeMgr::FirstRequestDelay(c.index, c.count),
                  DelayTimeMgr::kFirstRequestSpread);
    }
}

// A short list starts nearly at once: every probe's first request is out within a few
// milliseconds of Start, in list order.
TEST_F(MgrTest, FirstRequestsOfAShortListGoOutTogetherInOrder) {
    std::string why;
    auto host = test::TestHost::Create(&why);
    if (!host) QV_SKIP_OR_FAIL(why);
    test::Responder responder(*host, test::AnswerAfter(0ms));
    ASSERT_EQ(responder.Error(), "");
    std::string list;
    for (int i = 0; i < 20; ++i) list += host->Address() + "\n";
    auto manager = Manager(list);
    manager->Start();
    ASSERT_TRUE(responder.WaitForRequests(20, 2s));
    const auto requests = responder.Requests();
    EXPECT_LT(requests[19].at - requests[0].at, 100ms);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(requests[i].identifier, manager->probes[i]->Identifier()) << "request " << i;
}

}  // namespace
}  // namespace quorvex
