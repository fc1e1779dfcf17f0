// The log's time stamp lines: ISO 8601 local time with the offset, in the zone the process runs in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "manager/TimeStamp.h"
#include "tests/support/ScopedEnvironment.h"

namespace quorvex {
namespace {

using test::ScopedTimeZone;

struct StampCase {
    const char* name;
    const char* zone;  // POSIX TZ: std offset is west of UTC, so "<+0530>-5:30" is UTC+05:30
    std::time_t when;
    const char* stamp;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class TimeStampCase : public testing::TestWithParam<StampCase> {};

TEST_P(TimeStampCase, WritesLocalTimeWithTheOffset) {
    ScopedTimeZone zone(GetParam().zone);
    EXPECT_EQ(LocalTimeStamp(GetParam().when), GetParam().stamp);
}

// 1767621787 is 2026-01-05 14:03:07 UTC.
const StampCase kStampCases[] = {
    {"utc", "UTC0", 1767621787, "2026-01-05T14:03:07+00:00"},
    {"east_half_hour", "<+0530>-5:30", 1767621787, "2026-01-05T19:33:07+05:30"},
    {"west_whole_hours", "<-03>3", 1767621787, "2026-01-05T11:03:07-03:00"},
    {"day_before_in_the_west", "<-10>10", 1767621787 - 14 * 3600, "2026-01-04T14:03:07-10:00"},
    {"summer_time", "CET-1CEST,M3.5.0,M10.5.0/3", 1767621787 + 180 * 86400,
     "2026-07-04T16:03:07+02:00"},
};

INSTANTIATE_TEST_SUITE_P(Zones, TimeStampCase, testing::ValuesIn(kStampCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
