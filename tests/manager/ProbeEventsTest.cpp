// What the events file and the service's log are told, on a simulated network: outages as they
// start and end, names that move, as JSON lines and as log lines; and the events file itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "manager/EventLog.h"
#include "manager/ProbeEvents.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SimulatedNetwork.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::SeenRequest;

constexpr auto kTimeout = DelayTimeProbe::kReplyTimeout;

// The simulated wall clock starts at 2026-12-13T00:00:00Z; the times read in UTC.
class Events : public testing::Test {
protected:
    // TZ is set through the scoped environment and tzset is called at once, so the time
    // conversions pick it up and the expected texts read in UTC.
    Events() {
        environment_.Set("TZ", "UTC");
        ::tzset();
    }
    ~Events() override { ::tzset(); }

    // Request 2 onwards of `address` go unanswered for `silent` requests, then it answers again.
    void AddFlakyHost(const std::string& address, unsigned silent) {
        // The hosts' silence covers sequence numbers 2 up to 1 + silent; with silent = 4, requests
        // 2 to 5 go unanswered while 1 and 6 are answered after 10 ms.
        net_.AddHost(address, [silent](const SeenRequest& request, std::size_t) {
            const bool quiet = request.sequenceNumber >= 2 && request.sequenceNumber < 2 + silent;
            return quiet ? std::vector<Answer>{} : std::vector<Answer>{Answer{.delay = 10ms}};
        });
    }

    test::ScopedEnvironment environment_;
    test::SimulatedNetwork net_;
};

TEST_F(Events, AnOutageIsADownThenAnUpWithItsLostRequestsAndLength) {
    AddFlakyHost("192.0.2.1", 4);
    // Two rows probe the same address, so each outage is reported twice, told apart by occurrence
    // 1 and 2.
    const auto manager = test::SimulatedManager(net_, {"192.0.2.1", "192.0.2.1"});
    manager->Start();
    ProbeEventFollower follower(*manager);
    EXPECT_TRUE(follower.Poll().empty());

    // Request 2 goes out at 0.510 s, 10 ms for reply 1 plus the pause after it, and the down is
    // dated then; three timeouts later requests 2, 3 and 4 are lost.
    net_.Advance(DelayTimeProbe::kPauseAfterReply + 3 * kTimeout +
                 1s);  // requests 2, 3 and 4 lost: down
    std::vector<ProbeEvent> events = follower.Poll();
    ASSERT_EQ(events.size(), 2u);  // both lines
    EXPECT_EQ(events[0].kind, ProbeEvent::Kind::Down);
    EXPECT_EQ(events[0].occurrence, 1u);
    EXPECT_EQ(events[1].occurrence, 2u);
    EXPECT_EQ(EventJson(events[0]),
              R"({"time":"2026-12-13T00:00:00.510+00:00","event":"down","target":"192.0.2.1",)"
              R"("occurrence":1,"address":"192.0.2.1","lost":3,"reason":"no reply"})");
    EXPECT_EQ(EventLine(events[1]),
              "2026-12-13T00:00:00.510+00:00 down 192.0.2.1 #2 (192.0.2.1): 3 requests lost; "
              "no reply");
    // Poll hands out only events that arrived since the previous call, so a second Poll with no
    // time advanced is empty.
    EXPECT_TRUE(follower.Poll().empty()) << "each event once";

    // Request 5 is also lost, and request 6 goes out at 0.510 + 4 × 5 s = 20.510 s; the up is
    // dated at its reply, and the length is 20.520 − 0.510 = 20.010 s.
    net_.Advance(2 * kTimeout);  // request 5 lost too, 6 answered at 20.510 s + 10 ms
    events = follower.Poll();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(EventJson(events[0]),
              R"({"time":"2026-12-13T00:00:20.520+00:00","event":"up","target":"192.0.2.1",)"
              R"("occurrence":1,"address":"192.0.2.1","lost":4,"length_s":20.010})");
    EXPECT_EQ(EventLine(events[0]),
              "2026-12-13T00:00:20.520+00:00 up 192.0.2.1 (192.0.2.1): back after 4 requests "
              "lost in 20.010 s");
}

TEST_F(Events, ANameThatFailsIsDownWithTheReasonAndAMoveNamesBothAddresses) {
    net_.AddHost("192.0.2.1", test::AnswerAfter(1ms));
    // The name fails with EAI_NONAME, so the row has no address and the down event writes a JSON
    // null for it.
    net_.SetName("name.test", "", {}, EAI_NONAME);
    const auto manager = test::SimulatedManager(net_, {"name.test"});
    ProbeEventFollower follower(*manager);
    manager->Start();
    net_.Advance(1ms);
    auto events = follower.Poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].reason, std::string("lookup failed: ") + ::gai_strerror(EAI_NONAME));
    EXPECT_FALSE(events[0].address);
    EXPECT_NE(EventJson(events[0]).find(R"("address":null)"), std::string::npos);

    // Once the name resolves, the retry brings the row up; after the record changes, the periodic
    // relookup finds a new address, and that gives a single Moved event naming both addresses.
    net_.SetName("name.test", "192.0.2.1");
    net_.Advance(DelayTimeProbe::kLookupRetry);
    net_.SetName("name.test", "2001:db8::1");
    net_.Advance(DelayTimeProbe::kRelookupInterval);
    events = follower.Poll();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, ProbeEvent::Kind::Up);
    EXPECT_EQ(events[1].kind, ProbeEvent::Kind::Moved);
    EXPECT_EQ(EventJson(events[1]),
              R"({"time":"2026-12-13T00:05:05.000+00:00","event":"moved","target":"name.test",)"
              R"("occurrence":1,"from":"192.0.2.1","to":"2001:db8::1"})");
}

// A target line is the user's bytes: the JSON line stays valid whatever they are.
TEST(EventJsonText, EscapesWhatJsonCannotHoldAndKeepsTheRest) {
    // Control characters and invalid bytes come out as the text \xHH, with the backslash itself
    // escaped for JSON, while valid multi-byte UTF-8 passes through unchanged.
    const struct {
        const char* name;
        std::string target;
        std::string json;  // the "target" member as written
    } cases[] = {
        {"plain", "www.example.com", R"("target":"www.example.com")"},
        {"quote_and_backslash", "a\"b\\c", R"("target":"a\"b\\\\c")"},
        {"control_character", "a\tb\x1b[2J", R"("target":"a\\x09b\\x1B[2J")"},
        {"invalid_utf8", "a\xff", R"("target":"a\\xFF")"},
        {"chinese", "例子.测试", R"("target":"例子.测试")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the target is set; the check looks for the "target" member alone, so the defaults
        // of the other fields do not matter.
        ProbeEvent event;
        event.target = c.target;
        EXPECT_NE(EventJson(event).find(c.json), std::string::npos) << EventJson(event);
    }
}

TEST_F(Events, TheFileGetsEachEventAsALineAppendedToWhatItHeld) {
    AddFlakyHost("192.0.2.1", 3);
    test::TempDir dir;
    dir.Write("events.jsonl", "an earlier line\n");
    const auto manager = test::SimulatedManager(net_, {"192.0.2.1"});
    {
        // The log lives in an inner scope, so it is gone before the file is read the last time.
        EventLog log(dir / "events.jsonl");
        manager->Start();
        log.Follow(*manager);
        net_.Advance(DelayTimeProbe::kPauseAfterReply + 4 * kTimeout);  // down, then up
        // The line is waited for instead of read right after Advance, so the test does not rest on
        // when the log writes.
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                const std::string text = dir.Read("events.jsonl");
                return text.find(R"("event":"up")") != std::string::npos;
            },
            10s));
    }
    const std::string text = dir.Read("events.jsonl");
    // rfind at position 0 tests for a prefix: the earlier text is kept, and the first event starts
    // on the next line.
    EXPECT_EQ(text.rfind("an earlier line\n{\"time\":", 0), 0u) << text;
    // There are three newlines: the earlier line, the down and the up.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

TEST(EventLogFile, ThatCannotBeOpenedIsRefusedAtOnce) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Each path must make the constructor throw: a missing parent directory, a directory, and a
    // FIFO with no reader.
    for (const std::filesystem::path& file :
         {dir / "no/such/directory", dir.Path(), dir / "fifo" /* nobody reads it */}) {
        SCOPED_TRACE(file);
        EXPECT_THROW(EventLog log(file), std::system_error);
    }
}

}  // namespace
}  // namespace quorvex
