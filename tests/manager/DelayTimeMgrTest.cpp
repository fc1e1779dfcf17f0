// DelayTimeMgr over a simulated network: the probes it builds, when they start, the worker
// thread's life, and which manager GetInstance returns. No root and no real time needed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "manager/DelayTimeMgr.h"
#include "manager/StartupError.h"
#include "tests/support/MgrTestPeer.h"
#include "tests/support/ProcessState.h"
#include "tests/support/SimulatedNetwork.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::SimulatedNetwork;
using Texts = std::vector<std::string>;

class MgrTest : public testing::Test {
protected:
    std::unique_ptr<DelayTimeMgr> Manager(Texts texts) {
        return test::SimulatedManager(net_, std::move(texts));
    }

    SimulatedNetwork net_;
};

TEST_F(MgrTest, BuildsOneProbePerTargetInFileOrder) {
    const auto manager = Manager({"192.0.2.3", "192.0.2.1", "192.0.2.3"});
    ASSERT_EQ(manager->probes.size(), 3u);
    EXPECT_EQ(manager->probes[0]->hostText, "192.0.2.3");
    EXPECT_EQ(manager->probes[1]->hostText, "192.0.2.1");
    EXPECT_EQ(manager->probes[2]->hostText, "192.0.2.3");
}

// The program builds one manager and hands it to its view; GetInstance returns that one. Tests
// build and destroy many in one process, in any order.
TEST_F(MgrTest, GetInstanceReturnsTheManagerBuiltWhileNoneWas) {
    EXPECT_THROW(DelayTimeMgr::GetInstance(), std::logic_error);
    auto first = Manager({"192.0.2.1"});
    EXPECT_EQ(&DelayTimeMgr::GetInstance(), first.get());
    auto second = Manager({"192.0.2.2"});
    EXPECT_EQ(&DelayTimeMgr::GetInstance(), first.get());
    first.reset();
    EXPECT_THROW(DelayTimeMgr::GetInstance(), std::logic_error);
    auto third = Manager({"192.0.2.3"});
    second.reset();
    EXPECT_EQ(&DelayTimeMgr::GetInstance(), third.get());
    third.reset();
    EXPECT_THROW(DelayTimeMgr::GetInstance(), std::logic_error);
}

// Nothing is sent, and so no reply timeout runs, before Start, however long that takes: a
// target listed first once showed a third of its requests lost because its 5 s wait ran out
// before the worker ever ran.
TEST_F(MgrTest, NothingIsSentAndNoTimeoutRunsBeforeStart) {
    net_.AddHost("192.0.2.1", test::AnswerAfter(10ms));
    const auto manager = Manager({"192.0.2.1", "192.0.2.2"});
    net_.Advance(DelayTimeProbe::kReplyTimeout + 1h);
    EXPECT_TRUE(net_.Sent().empty());
    for (const auto& probe : manager->probes) {
        EXPECT_EQ(probe->Statistics().sentCount, 0u);
        EXPECT_EQ(probe->Statistics().state, ProbeState::Idle);
    }

    manager->Start();
    net_.Advance(DelayTimeProbe::kPauseAfterReply + 20ms);
    EXPECT_EQ(manager->probes[0]->Statistics().replyCount, 1u);
    for (const auto& probe : manager->probes) EXPECT_EQ(probe->Statistics().lostCount, 0u);
}

// A short list starts nearly at once: every probe's first request is out 50 us after the one
// before, in list order, each with its probe's identifier.
TEST_F(MgrTest, FirstRequestsOfAShortListGoOutTogetherInOrder) {
    const auto manager = Manager(Texts(20, "192.0.2.1"));
    manager->Start();
    net_.Advance(1ms);
    const auto& sent = net_.Sent();
    ASSERT_EQ(sent.size(), 20u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].identifier, manager->probes[i]->Identifier()) << "request " << i;
        if (i > 0) {
            EXPECT_EQ(sent[i].at - sent[i - 1].at, DelayTimeMgr::kFirstRequestSpacing);
        }
    }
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

TEST_F(MgrTest, StartTwiceRunsOneWorkerAndStopJoinsIt) {
    const auto manager = Manager({"192.0.2.1"});
    const int threads = test::ThreadCount();
    manager->Start();
    EXPECT_TRUE(manager->Running());
    // Counted after the first thread start: sanitizer runtimes add a helper thread of their own.
    const int running = test::ThreadCount();
    EXPECT_GT(running, threads);
    manager->Start();
    EXPECT_EQ(test::ThreadCount(), running);
    net_.Advance(1ms);
    EXPECT_EQ(net_.Sent().size(), 1u) << "the probes start once";

    manager->Stop();
    EXPECT_FALSE(manager->Running());
    EXPECT_EQ(test::ThreadCount(), running - 1);
}

// A Start after Stop once made the worker spin on the stopped I/O service at a whole core.
TEST_F(MgrTest, StartAfterStopDoesNothing) {
    const auto manager = Manager({"192.0.2.1"});
    manager->Start();
    manager->Stop();
    const int threads = test::ThreadCount();
    manager->Start();
    EXPECT_FALSE(manager->Running());
    EXPECT_EQ(test::ThreadCount(), threads);
    manager->Stop();
}

TEST_F(MgrTest, StopWithoutStartDoesNothing) {
    const auto manager = Manager({"192.0.2.1"});
    const int threads = test::ThreadCount();
    manager->Stop();
    EXPECT_EQ(test::ThreadCount(), threads);
    // The I/O service was not stopped: a later Start still probes.
    manager->Start();
    EXPECT_TRUE(manager->Running());
    net_.Advance(1ms);
    EXPECT_EQ(net_.Sent().size(), 1u);
}

TEST_F(MgrTest, HandlerThatThrowsDoesNotStopTheWorker) {
    const auto manager = Manager({});
    manager->Start();
    boost::asio::io_context& io = DelayTimeMgrTestPeer::IoService(*manager);
    boost::asio::post(io, [] { throw std::runtime_error("handler failed"); });
    std::atomic<bool> ranAfter{false};
    boost::asio::post(io, [&] { ranAfter = true; });
    EXPECT_TRUE(test::WaitUntil([&] { return ranAfter.load(); }, 10s));
}

// With nothing to do (an empty list, names still looked up) the worker sleeps until Stop. The
// worker's own CPU time is read over a short span: a spinning worker would use all of it, a
// sleeping one none, whatever else the machine does.
TEST_F(MgrTest, EmptyListKeepsTheWorkerAsleepUntilStop) {
    const auto manager = Manager({});
    EXPECT_TRUE(manager->probes.empty());
    const double before = test::CpuSeconds();
    manager->Start();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(test::CpuSeconds() - before, 0.1) << "the worker spins while it has no work";
    manager->Stop();
    EXPECT_FALSE(manager->Running());
}

}  // namespace
}  // namespace quorvex
