// The run's sockets as the kernel sees them, on real sockets in a client namespace.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "manager/ProbeTargets.h"
#include "probe/EchoMessage.h"
#include "tests/support/ProcessState.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// Raw sockets of literal targets are connected as they open, so while they wait for their probe
// the kernel passes them over for other targets' datagrams; a name's socket waits for its lookup.
// Either way nothing is queued before the probe starts.
TEST(ProbeSockets, RawSocketsOfLiteralTargetsAreConnectedAsTheyOpenAndHearNothingYet) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    std::string why;
    const auto host =
        test::TestHost::Create(&why, {.clientNamespace = true, .clientAllowsPingSockets = false});
    if (!host) QV_SKIP_OR_FAIL(why);
    test::TempDir dir;
    dir.Write("config.ini", "127.0.0.7\nname.test\n" + host->Address() + "\n");
    ProbeTargets targets;
    ASSERT_TRUE(host->InClient([&] { targets = OpenProbeTargets(dir / "config.ini"); }));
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
        if (::fstat(targets.sockets[i].v4.get(), &status) != 0) return std::string("no socket");
        const auto found = remote.find(status.st_ino);
        return found == remote.end() ? std::string("not listed") : found->second;
    };
    EXPECT_EQ(peer(0), "127.0.0.7");
    EXPECT_EQ(peer(1), "not connected");
    EXPECT_EQ(peer(2), host->Address());

    // Still deaf: loopback's echo exchange with 127.0.0.7 reaches none of them. A raw socket of
    // the test's own, open to everything, shows when both datagrams have been delivered.
    ASSERT_TRUE(host->InClient([&] {
        const int pinger = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        ASSERT_GE(pinger, 0);
        const IcmpHeader request = MakeEchoRequest(7, 1);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(0x7F000007);
        ::sendto(pinger, request.Bytes().data(), request.Bytes().size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
        int seen = 0;  // the request and the kernel's reply, each as loopback delivered it
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                char datagram[128];
                while (::recv(pinger, datagram, sizeof datagram, MSG_DONTWAIT) > 0) ++seen;
                return seen >= 2;
            },
            10s));
        ::close(pinger);
    }));
    for (std::size_t i = 0; i < targets.sockets.size(); ++i) {
        int queued = -1;
        ASSERT_EQ(::ioctl(targets.sockets[i].v4.get(), FIONREAD, &queued), 0);
        EXPECT_EQ(queued, 0) << "socket " << i;
    }
}

}  // namespace
}  // namespace quorvex
