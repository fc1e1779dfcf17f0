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

// Delays in microseconds; every reply counted in the bucket of the largest.
TargetFigures Replied(std::string target, std::uint64_t replies, std::uint64_t totalUs,
                      std::uint32_t lastUs, std::uint32_t minUs, std::uint32_t maxUs) {
    TargetFigures figures{std::move(target), replies + 1, replies, 0,
                          totalUs,           lastUs,      minUs,   maxUs};
    figures.histogram[DelayBucketOf(maxUs)] = static_cast<std::uint32_t>(replies);
    return figures;
}

TargetFigures NoReplyYet(std::string target) {
    // The smallest delay a probe holds before its first reply.
    return {std::move(target), 1, 0, 0, 0, 0, ProbeStatistics::kNoDelayYetUs, 0};
}

// Takes the figures by value and returns the changed copy, so it can wrap Replied or NoReplyYet
// inline in a row; down decides the quorvex_up value (true gives 0) and outages is printed as the
// counter quorvex_outages_total.
TargetFigures WithOutages(TargetFigures figures, bool down, std::uint64_t outages) {
    figures.down = down;
    figures.outages = outages;
    return figures;
}

// One row of the substring test. Most entries start and end with a line feed so they match one
// whole sample line. A bare name with its labels could otherwise also match inside a longer line
// with the same tail.
struct ExpositionCase {
    const char* name;
    MetricsSnapshot snapshot;
    std::vector<std::string> present;  // lines or parts of lines that must be in the text
    std::vector<std::string> absent;   // and that must not
};

// Lets gtest print a failing row by its name instead of dumping the whole snapshot.
void PrintTo(const ExpositionCase& row, std::ostream* out) { *out << row.name; }

class Exposition : public testing::TestWithParam<ExpositionCase> {};

// Checks only that each substring is in the text, or is not; the order of lines and families is
// left to OneTargetInFull.
TEST_P(Exposition, HoldsTheExpectedLines) {
    const std::string text = WriteExposition(GetParam().snapshot);
    for (const std::string& line : GetParam().present) EXPECT_THAT(text, HasSubstr(line));
    for (const std::string& line : GetParam().absent) EXPECT_THAT(text, Not(HasSubstr(line)));
}

// Counters at their largest value must come out as the full 20-digit decimal. A double cannot hold
// 18446744073709551615 exactly, so any trip through floating point would show up here.
const std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// The name generator turns each row's name into the test name, so names must be unique and made
// only of letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Rows, Exposition,
    testing::ValuesIn(std::vector<ExpositionCase>{
        {"EveryFamilyHasHelpAndTypeEvenWithoutTargets",
         {"datagram", {}},
         {"# HELP quorvex_socket_info ",
          "# TYPE quorvex_socket_info gauge\n",
          "# HELP quorvex_requests_sent_total ",
          "# TYPE quorvex_requests_sent_total counter\n",
          "# HELP quorvex_replies_total ",
          "# TYPE quorvex_replies_total counter\n",
          "# HELP quorvex_requests_lost_total ",
          "# TYPE quorvex_requests_lost_total counter\n",
          "# HELP quorvex_last_delay_seconds ",
          "# TYPE quorvex_last_delay_seconds gauge\n",
          "# HELP quorvex_min_delay_seconds ",
          "# TYPE quorvex_min_delay_seconds gauge\n",
          "# HELP quorvex_max_delay_seconds ",
          "# TYPE quorvex_max_delay_seconds gauge\n",
          "# HELP quorvex_average_delay_seconds ",
          "# TYPE quorvex_average_delay_seconds gauge\n",
          "# HELP quorvex_delay_seconds ",
          "# TYPE quorvex_delay_seconds histogram\n",
          "# HELP quorvex_up ",
          "# TYPE quorvex_up gauge\n",
          "# HELP quorvex_outages_total ",
          "# TYPE quorvex_outages_total counter\n"},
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
         {"raw", {Replied("h", 3, 275000, 12000, 3000, 260000)}},
         {"\nquorvex_last_delay_seconds{target=\"h\"} 0.012\n",
          "\nquorvex_min_delay_seconds{target=\"h\"} 0.003\n",
          "\nquorvex_max_delay_seconds{target=\"h\"} 0.26\n"},
         {}},
        {"DelaysToTheMicrosecond",  // a host on the LAN: well below a millisecond
         {"raw", {Replied("h", 2, 601, 300, 47, 554)}},
         {"\nquorvex_last_delay_seconds{target=\"h\"} 0.0003\n",
          "\nquorvex_min_delay_seconds{target=\"h\"} 0.000047\n",
          "\nquorvex_max_delay_seconds{target=\"h\"} 0.000554\n",
          "\nquorvex_average_delay_seconds{target=\"h\"} 0.0003005\n",
          "\nquorvex_delay_seconds_sum{target=\"h\"} 0.000601\n"},
         {"_delay_seconds{target=\"h\"} 0\n"}},
        {"LargestDelayOfAllToTheMicrosecond",
         {"raw", {Replied("h", 1, 4999999, 4999999, 4999999, 4999999)}},
         {"\nquorvex_last_delay_seconds{target=\"h\"} 4.999999\n"},
         {}},
        {"AverageIsTotalOverRepliesNotTruncated",  // 7 us over 2 replies: 3.5 us, not 3 us
         {"raw", {Replied("h", 2, 7, 4, 3, 4)}},
         {"\nquorvex_average_delay_seconds{target=\"h\"} 0.0000035\n"},
         {}},
        {"ZeroDelayIsZeroSeconds",
         {"raw", {Replied("127.0.0.1", 1, 0, 0, 0, 0)}},
         {"\nquorvex_last_delay_seconds{target=\"127.0.0.1\"} 0\n",
          "\nquorvex_average_delay_seconds{target=\"127.0.0.1\"} 0\n"},
         {}},
        {"DelayGaugesAbsentBeforeTheFirstReply",
         {"raw", {NoReplyYet("quiet"), Replied("busy", 1, 5000, 5000, 5000, 5000)}},
         {"quorvex_replies_total{target=\"quiet\"} 0\n",
          "quorvex_last_delay_seconds{target=\"busy\"} 0.005\n",
          // The histogram is there from the start, so its counters rise from 0.
          "quorvex_delay_seconds_bucket{target=\"quiet\",le=\"+Inf\"} 0\n",
          "quorvex_delay_seconds_count{target=\"quiet\"} 0\n"},
         {"_delay_seconds{target=\"quiet\"}", "NaN", "4294.967295"}},
        {"UpAndOutages",
         {"raw",
          {NoReplyYet("fresh"), WithOutages(NoReplyYet("gone"), true, 1),
           WithOutages(Replied("back", 1, 800, 800, 800, 800), false, 2)}},
         {"\nquorvex_up{target=\"fresh\"} 1\n", "\nquorvex_outages_total{target=\"fresh\"} 0\n",
          "\nquorvex_up{target=\"gone\"} 0\n", "\nquorvex_outages_total{target=\"gone\"} 1\n",
          "\nquorvex_up{target=\"back\"} 1\n", "\nquorvex_outages_total{target=\"back\"} 2\n"},
         {}},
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
         {"raw",
          {Replied("a", 1, 9000, 9000, 9000, 9000), Replied("a", 1, 9000, 9000, 9000, 9000)}},
         {"quorvex_last_delay_seconds{target=\"a\",occurrence=\"2\"} 0.009\n",
          "quorvex_average_delay_seconds{target=\"a\",occurrence=\"2\"} 0.009\n",
          "quorvex_requests_sent_total{target=\"a\",occurrence=\"2\"} 2\n",
          "quorvex_delay_seconds_bucket{target=\"a\",occurrence=\"2\",le=\"0.0128\"} 1\n",
          "quorvex_delay_seconds_sum{target=\"a\",occurrence=\"2\"} 0.009\n",
          "quorvex_delay_seconds_count{target=\"a\",occurrence=\"2\"} 1\n",
          "quorvex_up{target=\"a\",occurrence=\"2\"} 1\n",
          "quorvex_outages_total{target=\"a\",occurrence=\"2\"} 0\n"},
         {}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The text's sample lines (every line but the # HELP and # TYPE ones), in order.
std::vector<std::string> SampleLines(const std::string& text) {
    // Splits on line feeds and drops lines whose first byte is '#'. An empty line is kept as ""
    // because its first byte is the line feed itself, so a stray blank line makes the comparison
    // fail.
    std::vector<std::string> samples;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A last line without its line feed is reported and the loop stops, so the lines before it
        // are still returned and compared.
        if (end == std::string::npos) {
            ADD_FAILURE() << "the text does not end with a line feed";
            break;
        }
        if (text[start] != '#') samples.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return samples;
}

// The whole text for one target: every family once, in a fixed order, each sample under its
// family's header.
TEST(ExpositionText, OneTargetInFull) {
    // Delays of 5, 5 and 20 ms; down now, after one outage.
    TargetFigures figures{"10.0.0.1", 4, 3, 1, 30000, 5000, 5000, 20000};
    // TargetFigures is built positionally as target, sent, replies, lost, total delay, last, min
    // and max in microseconds, as the row CountersAsWholeNumbers also shows. The average line is
    // then 30000 / 3 = 10000 us, printed as 0.01.
    figures.histogram[7] = 2;  // above 3.2 ms, up to 6.4 ms
    figures.histogram[9] = 1;  // above 12.8 ms, up to 25.6 ms
    // Makes quorvex_up 0 while the outage counter stays at 1, so the two values are seen to be
    // independent.
    figures.down = true;
    figures.outages = 1;
    // The buckets are cumulative. They stay 0 up to 0.0032, read 2 from 0.0064, and read 3 from
    // 0.0256 on through +Inf. The families come in this fixed order, each family's HELP and TYPE
    // lines sitting before its samples.
    EXPECT_EQ(SampleLines(WriteExposition({"datagram", {figures}})),
              (std::vector<std::string>{
                  "quorvex_socket_info{kind=\"datagram\"} 1",
                  "quorvex_requests_sent_total{target=\"10.0.0.1\"} 4",
                  "quorvex_replies_total{target=\"10.0.0.1\"} 3",
                  "quorvex_requests_lost_total{target=\"10.0.0.1\"} 1",
                  "quorvex_last_delay_seconds{target=\"10.0.0.1\"} 0.005",
                  "quorvex_min_delay_seconds{target=\"10.0.0.1\"} 0.005",
                  "quorvex_max_delay_seconds{target=\"10.0.0.1\"} 0.02",
                  "quorvex_average_delay_seconds{target=\"10.0.0.1\"} 0.01",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.00005\"} 0",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.0001\"} 0",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.0002\"} 0",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.0004\"} 0",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.0008\"} 0",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.0016\"} 0",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.0032\"} 0",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.0064\"} 2",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.0128\"} 2",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.0256\"} 3",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.0512\"} 3",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.1024\"} 3",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.2048\"} 3",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.4096\"} 3",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"0.8192\"} 3",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"1.6384\"} 3",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"3.2768\"} 3",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"6.5536\"} 3",
                  "quorvex_delay_seconds_bucket{target=\"10.0.0.1\",le=\"+Inf\"} 3",
                  "quorvex_delay_seconds_sum{target=\"10.0.0.1\"} 0.03",
                  "quorvex_delay_seconds_count{target=\"10.0.0.1\"} 3",
                  "quorvex_up{target=\"10.0.0.1\"} 0",
                  "quorvex_outages_total{target=\"10.0.0.1\"} 1",
              }));
}

// The histogram of one target: its buckets as cumulative counts under their bounds in seconds,
// +Inf and _count the replies recorded, _sum the delays' sum in seconds.
struct HistogramCase {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint32_t>> buckets;  // bucket, delays in it
    // Used as both the sent and the reply count of the figures, and as the expected _count, so
    // each row's bucket counts must add up to it.
    std::uint64_t replies;
    // The expected sum line is this value in seconds, written as the row's sum string.
    std::uint64_t totalUs;
    std::vector<std::uint64_t> cumulative;  // per bound, +Inf last
    std::string sum;
};

void PrintTo(const HistogramCase& row, std::ostream* out) { *out << row.name; }

class Histogram : public testing::TestWithParam<HistogramCase> {};

// The last, min and max delays are set to 1 us only so the figures are complete. Only lines
// starting with quorvex_delay_seconds_ are compared, which leaves out quorvex_last_delay_seconds
// and the other gauges.
TEST_P(Histogram, HasCumulativeBucketsUnderTheirBoundsInSeconds) {
    const HistogramCase& row = GetParam();
    TargetFigures figures{"h", row.replies, row.replies, 0, row.totalUs, 1, 1, 1};
    for (const auto& [bucket, count] : row.buckets) figures.histogram[bucket] = count;
    // There are 18 finite bounds, starting at 50 us and doubling each time: 50 us times 2^17 is
    // 6553600 us, or 6.5536 s. The +Inf bound comes last, 19 in all.
    const std::vector<std::string> bounds = {"0.00005", "0.0001", "0.0002", "0.0004", "0.0008",
                                             "0.0016",  "0.0032", "0.0064", "0.0128", "0.0256",
                                             "0.0512",  "0.1024", "0.2048", "0.4096", "0.8192",
                                             "1.6384",  "3.2768", "6.5536", "+Inf"};
    // Stops the test before row.cumulative is indexed if a row holds the wrong number of counts.
    ASSERT_EQ(row.cumulative.size(), bounds.size());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < bounds.size(); ++i)
        expected.push_back("quorvex_delay_seconds_bucket{target=\"h\",le=\"" + bounds[i] + "\"} " +
                           std::to_string(row.cumulative[i]));
    expected.push_back("quorvex_delay_seconds_sum{target=\"h\"} " + row.sum);
    // _count comes from the reply count, not from adding up the buckets, so a row whose buckets
    // disagree with replies fails at the +Inf or _count line.
    expected.push_back("quorvex_delay_seconds_count{target=\"h\"} " + std::to_string(row.replies));

    std::vector<std::string> lines;
    // Keeps the family's lines in the order the text has them, so a bucket out of order also
    // fails.
    for (const std::string& line : SampleLines(WriteExposition({"raw", {figures}})))
        if (line.starts_with("quorvex_delay_seconds_")) lines.push_back(line);
    EXPECT_EQ(lines, expected);
}

// Two buckets of 4294967295 each must add up to 8589934590 in the cumulative counts, which only
// holds if the sum does not wrap at 32 bits.
constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// In SpreadOverBuckets, bucket 2 (up to 200 us) holds 1, bucket 5 (up to 1.6 ms) holds 3 and
// bucket 11 (up to 102.4 ms) holds 2. The cumulative counts are therefore 1 from index 2, 4 from
// index 5 and 6 from index 11, and the sum is 150 + 3000 + 120000 = 123150 us, or 0.12315 s.
INSTANTIATE_TEST_SUITE_P(
    Rows, Histogram,
    testing::ValuesIn(std::vector<HistogramCase>{
        {"NoReplyYet", {}, 0, 0, std::vector<std::uint64_t>(19, 0), "0"},
        {"AllInTheFirstBucket", {{0, 4}}, 4, 160, std::vector<std::uint64_t>(19, 4), "0.00016"},
        {"SpreadOverBuckets",  // 150 us; 3 of 1 ms; 2 of 60 ms
         {{2, 1}, {5, 3}, {11, 2}},
         6,
         123150,
         {0, 0, 1, 1, 1, 4, 4, 4, 4, 4, 4, 6, 6, 6, 6, 6, 6, 6, 6},
         "0.12315"},
        {"LastBucketHoldsTheLongest",  // 4.9 s, just within the reply timeout
         {{17, 1}},
         1,
         4900000,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
         "4.9"},
        {"CumulativeCountsBeyond32Bits",
         {{0, kMax32}, {1, kMax32}},
         2ull * kMax32,
         0,
         {4294967295ull, 8589934590ull, 8589934590ull, 8589934590ull, 8589934590ull, 8589934590ull,
          8589934590ull, 8589934590ull, 8589934590ull, 8589934590ull, 8589934590ull, 8589934590ull,
          8589934590ull, 8589934590ull, 8589934590ull, 8589934590ull, 8589934590ull, 8589934590ull,
          8589934590ull},
         "0"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// One row for LabelValueOf: raw bytes of a target line against the label value before the
// exposition's own escaping.
struct LabelCase {
    const char* name;
    std::string raw;   // the target line
    std::string kept;  // the label value Prometheus keeps
};

void PrintTo(const LabelCase& row, std::ostream* out) { *out << row.name; }

class LabelValue : public testing::TestWithParam<LabelCase> {};

// LabelValueOf and EscapeLabelValue are applied in turn. For a"b\c plus a line feed and d,
// LabelValueOf gives a"b\\c\x0Ad, and EscapeLabelValue then doubles each backslash and escapes the
// quote, as the row QuoteBackslashAndLineFeedEscaped expects.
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

// One row for EscapeLabelValue, which writes a value between the exposition's double quotes.
struct QuoteCase {
    const char* name;
    std::string value;
    std::string written;  // inside the quotes of the exposition
};

void PrintTo(const QuoteCase& row, std::ostream* out) { *out << row.name; }

class LabelQuote : public testing::TestWithParam<QuoteCase> {};

// Only backslash, double quote and line feed are escaped. A line feed becomes backslash-n here,
// whereas LabelValueOf has already turned a target line's line feed into \x0A before this step.
TEST_P(LabelQuote, EscapesWhatTheFormatRequires) {
    EXPECT_EQ(EscapeLabelValue(GetParam().value), GetParam().written);
}

// EscapeOfAnEscape shows the function doubles every backslash it meets without reading any escape,
// so \\x0A becomes four backslashes followed by x0A.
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
    // Works as the inverse of LabelValueOf, so the round trip below only passes if each escape
    // LabelValueOf writes is one of the forms handled here.
    std::string raw;
    // from_chars with base 16 must consume every digit given. A short read such as "4G" fails the
    // match, and the escape is then rejected rather than half read.
    const auto hex = [](std::string_view digits, unsigned* value) {
        const auto [end, error] = std::from_chars(digits.begin(), digits.end(), *value, 16);
        return error == std::errc() && end == digits.end();
    };
    while (!kept.empty()) {
        unsigned value = 0;
        // Any byte other than a backslash is copied as it is, including the bytes of well-formed
        // UTF-8 sequences.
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
    // Covers every one-byte text and all 65536 two-byte texts, so every lead and continuation pair
    // and every control byte is tried.
    std::vector<std::string> texts;
    for (int a = 0; a < 256; ++a) {
        texts.emplace_back(1, static_cast<char>(a));
        for (int b = 0; b < 256; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    // The bytes are chosen to build escape-looking text, C1 sequences, surrogate and out-of-range
    // leads, truncations, line feeds and quotes. sizeof minus 1 below leaves out the array's
    // terminating NUL.
    constexpr char kAlphabet[] = "\\xu{}0A9F\x80\x85\x9F\xBF\xC2\xE2\xED\xF0\xF4\xFF\n\"a";
    // The fixed seed gives the same 20000 texts on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text(1 + random() % 8, ' ');
        for (char& byte : text) byte = kAlphabet[random() % (sizeof kAlphabet - 1)];
        texts.push_back(text);
    }
    for (const std::string& raw : texts) {
        const std::string kept = LabelValueOf(raw);
        // A round trip back to the same line proves that no two lines share a value. If they did,
        // LineOf would give the same line for both.
        ASSERT_EQ(LineOf(kept), raw) << "value: " << kept;
        for (std::string_view rest = kept; !rest.empty();) {
            const Utf8Step step = DecodeUtf8(rest);
            ASSERT_TRUE(step.wellFormed) << "value: " << kept;
            // Rejects C0 controls, DEL and the C1 range. An ill-formed step has already failed the
            // assertion just above.
            ASSERT_FALSE(step.character < 0x20 ||
                         (step.character >= 0x7F && step.character <= 0x9F))
                << "value: " << kept;
            rest.remove_prefix(step.length);
        }
    }
}

// promtool (Debian package prometheus) parses the text as Prometheus would and lints it.
TEST(ExpositionPromtool, HostileTargetLinesStillGiveATextPrometheusAccepts) {
    // promtool is looked for only at this fixed path; an executable file must be there for the
    // check to run.
    const char* promtool = "/usr/bin/promtool";
    if (::access(promtool, X_OK) != 0)
        QV_SKIP_OR_FAIL(
            "promtool is not installed (Debian package prometheus; scripts/deps.sh test)");
    MetricsSnapshot snapshot{"raw", {}};
    // The NUL line is built with an explicit length because a string literal would end at the NUL.
    // The C1 entry is split into two literals so that \x9B does not swallow the following 2 as a
    // further hex digit. "quo\"te" appears three times so the occurrence label is needed.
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
    // The rows alternate between a probe without replies and one with replies, so hostile labels
    // appear both with and without the delay gauges.
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        snapshot.targets.push_back(i % 2 == 0 ? NoReplyYet(hostile[i])
                                              : Replied(hostile[i], 3, 10, 2, 1, 5));
    }
    test::TempDir dir;
    dir.Write("metrics.txt", WriteExposition(snapshot));

    // Standard error is redirected into the pipe too, so promtool's messages end up in output and
    // are printed on failure.
    const std::string command =
        std::string(promtool) + " check metrics < " + (dir / "metrics.txt").string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, got);
    // pclose returns the shell's wait status, which is 0 only when promtool exited with status 0.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // Empty output is required as well, so a lint message that comes without a failing exit status
    // still fails the test.
    EXPECT_EQ(output, "") << "promtool found problems";
}

}  // namespace
}  // namespace quorvex
