// The time stamp line before each table a log receives.
#pragma once

#include <ctime>
#include <string>

namespace quorvex {

// `when` as ISO 8601 local time to the second with the offset from UTC, as
// "2026-01-05T14:03:07+01:00" (the TZ the process runs in).
std::string LocalTimeStamp(std::time_t when);

}  // namespace quorvex
