// The Prometheus text exposition of the probes' figures: names, values, labels and escaping;
// and promtool, Prometheus' own checker, on texts built from hostile target lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "manager/Utf8.h"
#include "metrics/Exposition.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"

namespace quorvex {
namespace {

using testing::HasSubstr;
using testing::Not;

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

void PrintTo(const ExpositionCase& row, std::ostream* out) { *out << row.name; }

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
        // The value a"b\c\x0Ad, with its backslashes and quote escaped once more.
        {"QuoteBackslashAndLineFeedEscaped",
         {"raw", {NoReplyYet("a\"b\\c\nd")}},
         {R"(quorvex_replies_total{target="a\"b\\\\c\\x0Ad"} 0)"},
         {"c\nd"}},
        {"ControlCharactersShownEscaped",
         {"raw", {NoReplyYet("tab\there\rcr\x1B[2J")}},
         {R"(quorvex_replies_total{target="tab\\x09here\\x0Dcr\\x1B[2J"} 0)"},
         {"\t", "\r", "\x1B"}},
        {"IllFormedBytesShownEscaped",
         {"raw", {NoReplyYet("h\xFFost\xC3")}},
         {R"(quorvex_replies_total{target="h\\xFFost\\xC3"} 0)"},
         {"\xFF"}},
        {"ValidUtf8KeptAsItIs",
         {"raw", {NoReplyYet("r\xC3\xA9seau-\xE4\xB8\xAD")}},
         {"quorvex_replies_total{target=\"r\xC3\xA9seau-\xE4\xB8\xAD\"} 0\n"},
         {"\\x", "\\u"}},
        {"RepeatedLinesGetOccurrenceFromTheSecondOn",
         {"raw", {NoReplyYet("a"), NoReplyYet("b"), NoReplyYet("a"), NoReplyYet("a")}},
         {"quorvex_replies_total{target=\"a\"} 0\n", "quorvex_replies_total{target=\"b\"} 0\n",
          "quorvex_replies_total{target=\"a\",occurrence=\"2\"} 0\n",
          "quorvex_replies_total{target=\"a\",occurrence=\"3\"} 0\n"},
         {"occurrence=\"1\"", "{target=\"b\",occurrence"}},
        {"DifferentLinesNeverShareALabel",
         {"raw", {NoReplyYet("x\xFF"), NoReplyYet("x\xFE"), NoReplyYet("x\\xFF")}},
         {R"(quorvex_replies_total{target="x\\xFF"} 0)",
          R"(quorvex_replies_total{target="x\\xFE"} 0)",
          R"(quorvex_replies_total{target="x\\\\xFF"} 0)"},
         {"occurrence"}},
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

struct LabelCase {
    const char* name;
    std::string raw;   // the target line
    std::string kept;  // the label value Prometheus keeps
};

void PrintTo(const LabelCase& row, std::ostream* out) { *out << row.name; }

class LabelValue : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelValue, ShowsTheTextAsTheTerminalViewDoes) {
    EXPECT_EQ(LabelValueOf(GetParam().raw), GetParam().kept);
}

// Ill-formed sequences as Unicode 15 chapter 3 has them (table 3-7): each byte of one escaped.
INSTANTIATE_TEST_SUITE_P(
    Rows, LabelValue,
    testing::ValuesIn(std::vector<LabelCase>{
        {"Empty", "", ""},
        {"PlainAscii", "www.example.com", "www.example.com"},
        {"DoubleQuoteAsItIs", "a\"b", "a\"b"},
        {"BackslashDoubled", "a\\b", R"(a\\b)"},
        {"EscapeLookingTextKeptApart", R"(\x0A\u{0085})", R"(\\x0A\\u{0085})"},
        {"LineFeed", "a\nb", R"(a\x0Ab)"},
        {"OtherC0Controls", std::string("\0\t\r\x1B\x1F", 5), R"(\x00\x09\x0D\x1B\x1F)"},
        {"Delete", "\x7F", R"(\x7F)"},
        {"C1Controls", "\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F", R"(\u{0080}\u{0085}\u{009B}\u{009F})"},
        {"NoBreakSpaceAfterC1", "\xC2\xA0", "\xC2\xA0"},
        {"ThreeByteSequence", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"FourByteSequence", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"LargestCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"LoneContinuationByte", "a\x80z", R"(a\x80z)"},
        {"ByteFF", "\xFF", R"(\xFF)"},
        {"OverlongTwoByteSlash", "\xC0\xAF", R"(\xC0\xAF)"},
        {"Surrogate", "\xED\xA0\x80", R"(\xED\xA0\x80)"},
        {"AboveLargestCodePoint", "\xF4\x90\x80\x80", R"(\xF4\x90\x80\x80)"},
        {"TruncatedAtTheEnd", "ab\xE2\x82", R"(ab\xE2\x82)"},
        {"TruncatedBeforeQuote", "\xE2\"", R"(\xE2")"},
        {"UnicodeTable3_8Example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         R"(a\xF1\x80\x80\xE1\x80\xC2b\x80c\x80\xBFd)"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

struct QuoteCase {
    const char* name;
    std::string value;
    std::string written;  // inside the quotes of the exposition
};

void PrintTo(const QuoteCase& row, std::ostream* out) { *out << row.name; }

class LabelQuote : public testing::TestWithParam<QuoteCase> {};

TEST_P(LabelQuote, EscapesWhatTheFormatRequires) {
    EXPECT_EQ(EscapeLabelValue(GetParam().value), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Rows, LabelQuote,
                         testing::ValuesIn(std::vector<QuoteCase>{
                             {"Plain", "h.example", "h.example"},
                             {"Backslash", R"(a\b)", R"(a\\b)"},
                             {"DoubleQuote", "a\"b", R"(a\"b)"},
                             {"LineFeed", "a\nb", R"(a\nb)"},
                             {"EscapeOfAnEscape", R"(\\x0A)", R"(\\\\x0A)"},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// The target line back from its label value, undoing each escape LabelValueOf may write;
// nullopt for anything else after a backslash.
std::optional<std::string> LineOf(std::string_view kept) {
    std::string raw;
    const auto hex = [](std::string_view digits, unsigned* value) {
        const auto [end, error] = std::from_chars(digits.begin(), digits.end(), *value, 16);
        return error == std::errc() && end == digits.end();
    };
    while (!kept.empty()) {
        unsigned value = 0;
        if (kept[0] != '\\') {
            raw += kept[0];
            kept.remove_prefix(1);
        } else if (kept.substr(0, 2) == R"(\\)") {
            raw += '\\';
            kept.remove_prefix(2);
        } else if (kept.substr(0, 2) == R"(\x)" && kept.size() >= 4 &&
                   hex(kept.substr(2, 2), &value)) {
            raw += static_cast<char>(value);
            kept.remove_prefix(4);
        } else if (kept.substr(0, 3) == R"(\u{)" && kept.size() >= 8 && kept[7] == '}' &&
                   hex(kept.substr(3, 4), &value) && value >= 0x80 && value <= 0x9F) {
            raw += static_cast<char>(0xC0 | (value >> 6));  // two bytes of UTF-8
            raw += static_cast<char>(0x80 | (value & 0x3F));
            kept.remove_prefix(8);
        } else {
            return std::nullopt;
        }
    }
    return raw;
}

// Every line gives a value that leads back to it, so no two lines share a value; and the value
// is well-formed UTF-8 without a control character. Over every text of one and two bytes, and
// random texts of bytes that matter here.
TEST(LabelValueOfAnyText, LeadsBackToTheLineAndHoldsNoControlCharacter) {
    std::vector<std::string> texts;
    for (int a = 0; a < 256; ++a) {
        texts.emplace_back(1, static_cast<char>(a));
        for (int b = 0; b < 256; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    constexpr char kAlphabet[] = "\\xu{}0A9F\x80\x85\x9F\xBF\xC2\xE2\xED\xF0\xF4\xFF\n\"a";
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text(1 + random() % 8, ' ');
        for (char& byte : text) byte = kAlphabet[random() % (sizeof kAlphabet - 1)];
        texts.push_back(text);
    }
    for (const std::string& raw : texts) {
        const std::string kept = LabelValueOf(raw);
        ASSERT_EQ(LineOf(kept), raw) << "value: " << kept;
        for (std::string_view rest = kept; !rest.empty();) {
            const Utf8Step step = DecodeUtf8(rest);
            ASSERT_TRUE(step.wellFormed) << "value: " << kept;
            ASSERT_FALSE(step.character < 0x20 ||
                         (step.character >= 0x7F && step.character <= 0x9F))
                << "value: " << kept;
            rest.remove_prefix(step.length);
        }
    }
}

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
        "c1\xC2\x9B"
        "2J\xC2\x85",
        "esc\x1B[31m\x07\x7F",
        R"(\x0A\u{0085}\)",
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
