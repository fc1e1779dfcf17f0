// Target lists a user or an accident could produce: devices, enormous or binary files, very many
// or very long lines, and texts that are no IPv4 address or name. Each gets a defined outcome,
// the read always ends, and the file is never changed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "manager/DelayTimeMgr.h"
#include "manager/StartupError.h"
#include "manager/TargetList.h"
#include "tests/manager/LoadTargets.h"
#include "tests/support/ProcessState.h"
#include "tests/support/Require.h"
#include "tests/support/TargetListRules.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::Targets;
using test::TempDir;

// Endless or special devices behind the name: no targets, no waiting, nothing written.
TEST(HostileTargetList, DevicesBehindTheNameGiveNoTargets) {
    TempDir dir;
    for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/null", "/dev/tty"}) {
        SCOPED_TRACE(device);
        std::filesystem::remove(dir / "config.ini");
        std::filesystem::create_symlink(device, dir / "config.ini");
        EXPECT_EQ(test::LoadTargets(dir / "config.ini"), Targets{});
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.ini"));
    }
}

// What the big files below are divided by. Under a sanitizer every byte the test makes and checks
// goes through its instrumentation (50 MiB took ThreadSanitizer a minute on a loaded machine):
// there an eighth of each, which still takes the reader through many of its buffers and far past
// any line's limit.
constexpr std::size_t kShrink = test::kUnderSanitizer ? 8 : 1;
constexpr std::size_t kLongLines = 20000 / kShrink;  // of 2000 bytes each

struct BigFileCase {
    const char* name;
    std::string (*content)();            // made only when the case runs
    std::optional<std::size_t> targets;  // how many texts the reader delivers; else counted
};

void PrintTo(const BigFileCase& c, std::ostream* os) { *os << c.name; }

std::string RandomBytes(std::size_t size) {
    std::mt19937 random(8);  // fixed seed: the same file every run
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; at += 4) {
        const std::uint32_t word = random();
        for (std::size_t i = 0; i < 4 && at + i < size; ++i)
            bytes[at + i] = static_cast<char>(word >> (8 * i) & 0xFF);
    }
    return bytes;
}

std::string ManyLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "\n";
    return lines;
}

class BigTargetList : public testing::TestWithParam<BigFileCase> {};

TEST_P(BigTargetList, IsReadToTheEndWithinTheLineRulesAndStaysUnchanged) {
    const BigFileCase& c = GetParam();
    const std::string content = c.content();
    TempDir dir;
    dir.Write("config.ini", content);
    const Targets targets = test::LoadTargets(dir / "config.ini");
    if (c.targets) {
        EXPECT_EQ(targets.size(), *c.targets);
    } else {
        EXPECT_TRUE(targets == test::ExpectedTargets(content));
    }
    for (const std::string& target : targets) {
        ASSERT_FALSE(target.empty());
        ASSERT_LE(target.size(), kMaxTargetTextLength);
        ASSERT_EQ(target.find('\0'), std::string::npos);
        ASSERT_NE(target.front(), '#');
    }
    EXPECT_TRUE(dir.Read("config.ini") == content) << "the reader changed the file";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BigTargetList,
    testing::Values(
        // One line of 64 MiB: its first 1023 bytes are the one target.
        BigFileCase{"one_line_of_64_mib", [] { return std::string((64u << 20) / kShrink, 'x'); },
                    1},
        // 50 MiB of random bytes: every LF starts a line, so about one target per 256 bytes.
        BigFileCase{"binary_50_mib", [] { return RandomBytes((50u << 20) / kShrink); },
                    std::nullopt},
        BigFileCase{"hundred_thousand_lines", [] { return ManyLines(100000); }, 100000},
        BigFileCase{"twenty_thousand_lines_of_2000_bytes",
                    [] {
                        std::string lines;
                        for (std::size_t i = 0; i < kLongLines; ++i)
                            lines.append(2000, 'a').append("\n");
                        return lines;
                    },
                    kLongLines}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostileTargetList, HundredThousandLinesArriveWholeAndInOrder) {
    TempDir dir;
    dir.Write("config.ini", ManyLines(100000));
    const Targets targets = test::LoadTargets(dir / "config.ini");
    ASSERT_EQ(targets.size(), 100000u);
    EXPECT_EQ(targets.front(), "10.0.0.0");
    EXPECT_EQ(targets[257], "10.0.1.1");
    EXPECT_EQ(targets.back(), "10.0.134.159");
}

class HostileTargetMgr : public testing::Test {
protected:
    void SetUp() override { QV_REQUIRE_NETWORK_PRIVILEGES(); }
    TempDir dir_;
};

// Each probe needs a socket: a list longer than even the hard descriptor limit allows makes the
// manager's construction throw (EMFILE), and the sockets opened until then are closed again.
TEST_F(HostileTargetMgr, MoreTargetsThanDescriptorsThrowsAndLeaksNothing) {
    QV_SKIP_WHERE_SANITIZER_NEEDS_DESCRIPTORS();
    dir_.Write("config.ini", ManyLines(500));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child: a hard limit, once lowered, stays lowered for the process.
    const auto overTheLimit = [&] {
        const int before = test::OpenDescriptorCount();
        const auto limit = static_cast<rlim_t>(before + 100);
        const rlimit low{limit, limit};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 3;
        try {
            DelayTimeMgr manager(dir_ / "config.ini");
            return 4;  // built past the descriptor limit
        } catch (const StartupError& e) {
            if (e.cause != StartupError::Cause::TooManyTargets ||
                e.code != boost::system::error_code(EMFILE, boost::system::system_category()))
                return 5;
        }
        return test::OpenDescriptorCount() == before ? 0 : 6;
    };
    EXPECT_EXIT(std::_Exit(overTheLimit()), testing::ExitedWithCode(0), "");
}

// Texts that are neither an address nor a name that resolves: an IPv6 address in brackets or
// with a port (a URL's spelling, not an address), words, five numbers, a comment marker after
// spaces. Each is looked up, fails, shows full loss with the reason, and sends nothing.
TEST_F(HostileTargetMgr, TextsThatAreNoAddressShowFullLossAndSendNothing) {
    const Targets texts = {"[::1]", "not an address!", "[fe80::1%lo]:80", "1.2.3.4.5", "  #x"};
    std::string list;
    for (const auto& text : texts) list += text + "\n";
    dir_.Write("config.ini", list);

    std::string why;
    auto host = test::TestHost::Create(&why);
    if (!host) QV_SKIP_OR_FAIL(why);
    DelayTimeMgr manager(dir_ / "config.ini");
    ASSERT_EQ(manager.probes.size(), texts.size());
    // The worker, and the lookups it starts, run inside the test host's namespace: it reaches no
    // name server, so no lookup leaves this machine and each fails at once.
    ASSERT_TRUE(test::RunInNamespace(host->Name(), [&] { manager.Start(); }));
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            for (const auto& probe : manager.probes)
                if (probe->Statistics().state != ProbeState::LookupFailed) return false;
            return true;
        },
        10s));
    manager.Stop();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const DelayTimeProbe& probe = *manager.probes[i];
        const ProbeStatistics s = probe.Statistics();
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(probe.hostText, texts[i]);
        EXPECT_EQ(s.state, ProbeState::LookupFailed);
        EXPECT_EQ(s.LossPercent(), 100);
        EXPECT_EQ(s.lostCount, 1u);
        EXPECT_EQ(s.replyCount, 0u);
        EXPECT_EQ(s.sentCount, 0u);
        EXPECT_EQ(s.minDelayMs, ProbeStatistics::kNoDelayYet);
    }
    EXPECT_EQ(dir_.Read("config.ini"), list);
}

}  // namespace
}  // namespace quorvex
