// The Prometheus text exposition of the probes' figures: names, values, labels and escaping;
// and promtool, Prometheus' own checker, on texts built from hostile target lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "metrics/Exposition.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"

namespace quorvex {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr const char* kFffd = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

TargetFigures Replied(std::string target, std::uint64_t replies, std::uint64_t totalMs,
                      std::uint32_t lastMs, std::uint32_t minMs, std::uint32_t maxMs) {
    return {std::move(target), replies + 1, replies, 0, totalMs, lastMs, minMs, maxMs};
}

TargetFigures NoReplyYet(std::string target) {
    // 99999 is what today's probe holds as its smallest delay before the first reply.
    return {std::move(target), 1, 0, 0, 0, 0, 99999, 0};
}

struct ExpositionCase {
    const char* name;
    MetricsSnapshot snapshot;
    std::vector<std::string> present;  // lines or parts of lines that must be in the text
    std::vector<std::string> absent;   // and that must not
};

class Exposition : public testing::TestWithParam<ExpositionCase> {};

TEST_P(Exposition, HoldsTheExpectedLines) {
    const std::string text = WriteExposition(GetParam().snapshot);
    for (const std::string& line : GetParam().present) EXPECT_THAT(text, HasSubstr(line));
    for (const std::string& line : GetParam().absent) EXPECT_THAT(text, Not(HasSubstr(line)));
}

const std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Rows, Exposition,
    testing::ValuesIn(std::vector<ExpositionCase>{
        {"EveryFamilyHasHelpAndTypeEvenWithoutTargets",
         {"datagram", {}},
         {"# HELP quorvex_socket_info ", "# TYPE quorvex_socket_info gauge\n",
          "# HELP quorvex_requests_sent_total ", "# TYPE quorvex_requests_sent_total counter\n",
          "# HELP quorvex_replies_total ", "# TYPE quorvex_replies_total counter\n",
          "# HELP quorvex_requests_lost_total ", "# TYPE quorvex_requests_lost_total counter\n",
          "# HELP quorvex_last_delay_seconds ", "# TYPE quorvex_last_delay_seconds gauge\n",
          "# HELP quorvex_min_delay_seconds ", "# TYPE quorvex_min_delay_seconds gauge\n",
          "# HELP quorvex_max_delay_seconds ", "# TYPE quorvex_max_delay_seconds gauge\n",
          "# HELP quorvex_average_delay_seconds ", "# TYPE quorvex_average_delay_seconds gauge\n"},
         {"{target="}},
        {"SocketKindIsAnInfoMetric",
         {"raw", {}},
         {"\nquorvex_socket_info{kind=\"raw\"} 1\n"},
         {"kind=\"datagram\""}},
        // Before the probes exist, or without any: no socket was chosen, no kind is told.
        {"NoSocketKindWithoutProbes", {"", {}}, {"# TYPE quorvex_socket_info gauge\n"}, {"kind="}},
        {"CountersAsWholeNumbers",
         {"raw", {{"192.0.2.1", 7, 5, 2, 30, 6, 6, 6}}},
         {"\nquorvex_requests_sent_total{target=\"192.0.2.1\"} 7\n",
          "\nquorvex_replies_total{target=\"192.0.2.1\"} 5\n",
          "\nquorvex_requests_lost_total{target=\"192.0.2.1\"} 2\n"},
         {}},
        {"CountersUpToTheirLargestValue",
         {"raw", {{"h", kMax64, kMax64, kMax64, kMax64, 1, 1, 1}}},
         {"quorvex_requests_sent_total{target=\"h\"} 18446744073709551615\n",
          "quorvex_replies_total{target=\"h\"} 18446744073709551615\n",
          "quorvex_requests_lost_total{target=\"h\"} 18446744073709551615\n"},
         {}},
        {"DelaysInSeconds",
         {"raw", {Replied("h", 3, 275, 12, 3, 260)}},
         {"\nquorvex_last_delay_seconds{target=\"h\"} 0.012\n",
          "\nquorvex_min_delay_seconds{target=\"h\"} 0.003\n",
          "\nquorvex_max_delay_seconds{target=\"h\"} 0.26\n"},
         {}},
        {"AverageIsTotalOverRepliesNotTruncated",  // 7 ms over 2 replies: 3.5 ms, not 3 ms
         {"raw", {Replied("h", 2, 7, 4, 3, 4)}},
         {"\nquorvex_average_delay_seconds{target=\"h\"} 0.0035\n"},
         {}},
        {"ZeroDelayIsZeroSeconds",
         {"raw", {Replied("127.0.0.1", 1, 0, 0, 0, 0)}},
         {"\nquorvex_last_delay_seconds{target=\"127.0.0.1\"} 0\n",
          "\nquorvex_average_delay_seconds{target=\"127.0.0.1\"} 0\n"},
         {}},
        {"DelayGaugesAbsentBeforeTheFirstReply",
         {"raw", {NoReplyYet("quiet"), Replied("busy", 1, 5, 5, 5, 5)}},
         {"quorvex_replies_total{target=\"quiet\"} 0\n",
          "quorvex_last_delay_seconds{target=\"busy\"} 0.005\n"},
         {"_delay_seconds{target=\"quiet\"}", "NaN", "99.999"}},
        {"QuoteBackslashAndLineFeedEscaped",
         {"raw", {NoReplyYet("a\"b\\c\nd")}},
         {"quorvex_replies_total{target=\"a\\\"b\\\\c\\nd\"} 0\n"},
         {"c\nd"}},
        {"OtherControlCharactersKept",
         {"raw", {NoReplyYet("tab\there\rcr")}},
         {"quorvex_replies_total{target=\"tab\there\rcr\"} 0\n"},
         {}},
        {"InvalidUtf8BecomesReplacementCharacter",
         {"raw", {NoReplyYet("h\xFFost\xC3")}},
         {std::string("quorvex_replies_total{target=\"h") + kFffd + "ost" + kFffd + "\"} 0\n"},
         {"\xFF"}},
        {"ValidUtf8KeptAsItIs",
         {"raw", {NoReplyYet("r\xC3\xA9seau-\xE4\xB8\xAD")}},
         {"quorvex_replies_total{target=\"r\xC3\xA9seau-\xE4\xB8\xAD\"} 0\n"},
         {kFffd}},
        {"RepeatedLinesGetOccurrenceFromTheSecondOn",
         {"raw", {NoReplyYet("a"), NoReplyYet("b"), NoReplyYet("a"), NoReplyYet("a")}},
         {"quorvex_replies_total{target=\"a\"} 0\n", "quorvex_replies_total{target=\"b\"} 0\n",
          "quorvex_replies_total{target=\"a\",occurrence=\"2\"} 0\n",
          "quorvex_replies_total{target=\"a\",occurrence=\"3\"} 0\n"},
         {"occurrence=\"1\"", "{target=\"b\",occurrence"}},
        {"LinesThatEscapeAlikeCountAsRepeated",  // both become "x" U+FFFD
         {"raw", {NoReplyYet("x\xFF"), NoReplyYet("x\xFE")}},
         {std::string("quorvex_replies_total{target=\"x") + kFffd + "\"} 0\n",
          std::string("quorvex_replies_total{target=\"x") + kFffd + "\",occurrence=\"2\"} 0\n"},
         {}},
        {"OccurrenceOnEveryFamilyOfTheSeries",
         {"raw", {Replied("a", 1, 9, 9, 9, 9), Replied("a", 1, 9, 9, 9, 9)}},
         {"quorvex_last_delay_seconds{target=\"a\",occurrence=\"2\"} 0.009\n",
          "quorvex_average_delay_seconds{target=\"a\",occurrence=\"2\"} 0.009\n",
          "quorvex_requests_sent_total{target=\"a\",occurrence=\"2\"} 2\n"},
         {}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The whole text for one target: every family once, in a fixed order, each sample under its
// family's header.
TEST(ExpositionText, OneTargetInFull) {
    const std::string text = WriteExposition({"datagram", {{"10.0.0.1", 4, 3, 1, 30, 5, 5, 20}}});
    std::vector<std::string> samples;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the text ends with a line feed";
        if (text[start] != '#') samples.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(samples, (std::vector<std::string>{
                           "quorvex_socket_info{kind=\"datagram\"} 1",
                           "quorvex_requests_sent_total{target=\"10.0.0.1\"} 4",
                           "quorvex_replies_total{target=\"10.0.0.1\"} 3",
                           "quorvex_requests_lost_total{target=\"10.0.0.1\"} 1",
                           "quorvex_last_delay_seconds{target=\"10.0.0.1\"} 0.005",
                           "quorvex_min_delay_seconds{target=\"10.0.0.1\"} 0.005",
                           "quorvex_max_delay_seconds{target=\"10.0.0.1\"} 0.02",
                           "quorvex_average_delay_seconds{target=\"10.0.0.1\"} 0.01",
                       }));
}

struct EscapeCase {
    const char* name;
    std::string raw;
    std::string escaped;
};

class LabelEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(LabelEscape, ReplacesIllFormedUtf8AndEscapesThree) {
    EXPECT_EQ(EscapeLabelValue(GetParam().raw), GetParam().escaped);
}

std::string Fffd(int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += kFffd;
    return out;
}

// Ill-formed sequences follow Unicode 15 chapter 3 (table 3-7 for what is well-formed, U+FFFD
// per maximal subpart as section 3.9 recommends).
INSTANTIATE_TEST_SUITE_P(
    Rows, LabelEscape,
    testing::ValuesIn(std::vector<EscapeCase>{
        {"Empty", "", ""},
        {"PlainAscii", "www.example.com", "www.example.com"},
        {"Backslash", "a\\b", "a\\\\b"},
        {"DoubleQuote", "a\"b", "a\\\"b"},
        {"LineFeed", "a\nb", "a\\nb"},
        {"EscapedLookingTextEscapedAgain", "\\n\\\"", "\\\\n\\\\\\\""},
        {"NulAndCarriageReturnKept", std::string("a\0b\rc", 5), std::string("a\0b\rc", 5)},
        {"TwoByteSequence", "\xC3\xA9", "\xC3\xA9"},
        {"ThreeByteSequence", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"FourByteSequence", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"LargestCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"LoneContinuationByte", "a\x80z", "a" + Fffd(1) + "z"},
        {"ByteFF", "\xFF", Fffd(1)},
        {"OverlongTwoByteSlash", "\xC0\xAF", Fffd(2)},
        {"OverlongThreeByte", "\xE0\x80\xAF", Fffd(3)},
        {"OverlongFourByte", "\xF0\x80\x80\xAF", Fffd(4)},
        {"Surrogate", "\xED\xA0\x80", Fffd(3)},
        {"AboveLargestCodePoint", "\xF4\x90\x80\x80", Fffd(4)},
        {"LeadByteF5", "\xF5\x80\x80\x80", Fffd(4)},
        {"TruncatedAtTheEnd", "ab\xE2\x82", "ab" + Fffd(1)},
        {"TruncatedBeforeAscii", "\xF0\x9F\x98z", Fffd(1) + "z"},
        {"TruncatedBeforeQuote", "\xE2\"", Fffd(1) + "\\\""},
        {"UnicodeTable3_8Example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + Fffd(3) + "b" + Fffd(1) + "c" + Fffd(2) + "d"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// promtool (Debian package prometheus) parses the text as Prometheus would and lints it.
TEST(ExpositionPromtool, HostileTargetLinesStillGiveATextPrometheusAccepts) {
    const char* promtool = "/usr/bin/promtool";
    if (::access(promtool, X_OK) != 0)
        QV_SKIP_OR_FAIL(
            "promtool is not installed (Debian package prometheus; scripts/deps.sh test)");
    MetricsSnapshot snapshot{"raw", {}};
    const std::vector<std::string> hostile = {
        "plain.example.com",
        "quo\"te",
        "back\\slash\\",
        "line\nfeed",
        "\\n\\\"",
        "tab\tcr\rend",
        std::string("nul\0inside", 10),
        "\xFF\xFE\xFD",
        "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80",
        "truncated\xE2\x82",
        "} 1\nfake_metric{a=\"b\"} 2",
        "# HELP injected",
        "label=\"x\",other=\"y",
        std::string(1023, 'L'),
        std::string(100000, '\xFF'),
        "quo\"te",
        "quo\"te",
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        snapshot.targets.push_back(i % 2 == 0 ? NoReplyYet(hostile[i])
                                              : Replied(hostile[i], 3, 10, 2, 1, 5));
    }
    test::TempDir dir;
    dir.Write("metrics.txt", WriteExposition(snapshot));

    const std::string command =
        std::string(promtool) + " check metrics < " + (dir / "metrics.txt").string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, got);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "") << "promtool found problems";
}

}  // namespace
}  // namespace quorvex
