// How a row writes a probe's figures: the texts of columns 1 to 5.
#include <gtest/gtest.h>

#include "manager/ProbeRow.h"
#include "tests/support/Figures.h"

namespace quorvex {
namespace {

// The texts are those of columns 1 to 5, in order, compared as a whole array.
struct FormatCase {
    const char* name;
    ProbeStatistics statistics;
    std::array<std::string, 5> texts;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class RowFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(RowFormat, ShowsTheStatisticsOfOneProbe) {
    EXPECT_EQ(FormatStatistics(GetParam().statistics), GetParam().texts);
}

// The expected texts give the rules: the average drops its remainder, 7 over 2 giving 3 ms and 250
// over 10 giving 25 ms. The fourth column shows 9999 but shows 10000 as 0 ms. Loss is truncated, 2
// of 12 showing 16% rather than 16.7%. A row with losses and no replies reads 100%, and three
// replies at zero delay still count towards 25%.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowFormat,
    testing::Values(FormatCase{"no_reply_no_loss",
                               test::Figures(0, 0, 0, 0, 99999, 0),
                               {"0 ms", "0 ms", "0 ms", "0 ms", "0%"}},
                    FormatCase{"unresolved_target",
                               test::Figures(0, 0, 0, 0, 99999, 1),
                               {"0 ms", "0 ms", "0 ms", "0 ms", "100%"}},
                    FormatCase{"smallest_9999_is_shown",
                               test::Figures(9999, 1, 9999, 9999, 9999, 0),
                               {"9999 ms", "9999 ms", "9999 ms", "9999 ms", "0%"}},
                    FormatCase{"smallest_10000_is_hidden",
                               test::Figures(10000, 1, 10000, 10000, 10000, 0),
                               {"10000 ms", "10000 ms", "10000 ms", "0 ms", "0%"}},
                    FormatCase{"average_drops_the_remainder",
                               test::Figures(7, 2, 4, 4, 3, 0),
                               {"3 ms", "4 ms", "4 ms", "3 ms", "0%"}},
                    FormatCase{"average_of_ten_loss_truncated",
                               test::Figures(250, 10, 30, 40, 20, 2),
                               {"25 ms", "30 ms", "40 ms", "20 ms", "16%"}},
                    FormatCase{"zero_delay_counts",
                               test::Figures(0, 3, 0, 0, 0, 1),
                               {"0 ms", "0 ms", "0 ms", "0 ms", "25%"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
