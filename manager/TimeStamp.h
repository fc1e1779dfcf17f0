// Time stamps for what people and log shippers read: the line before each table a log receives,
// the time of each event in the events file.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace quorvex {

// `when` as ISO 8601 local time to the second with the offset from UTC, as
// "2026-01-05T14:03:07+01:00" (the TZ the process runs in).
std::string LocalTimeStamp(std::time_t when);
// The same to the millisecond, as "2026-01-05T14:03:07.250+01:00".
std::string LocalTimeStampMs(std::chrono::system_clock::time_point when);

}  // namespace quorvex
