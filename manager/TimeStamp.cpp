#include "manager/TimeStamp.h"

#include <cstdio>
#include <cstdlib>

namespace quorvex {

namespace {

// `when` to the second, then `fraction` (".250" or nothing), then the offset.
std::string Format(std::time_t when, const char* fraction) {
    std::tm local = {};
    if (::localtime_r(&when, &local) == nullptr) return {};
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // strftime's %z writes +0100; ISO 8601's extended form, the one the date uses, is +01:00.
    const long minutes = std::labs(local.tm_gmtoff) / 60;
    char offset[16];
    std::snprintf(offset, sizeof offset, "%c%02d:%02d", local.tm_gmtoff < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60 % 100), static_cast<int>(minutes % 60));
    return std::string(date) + fraction + offset;
}

}  // namespace

std::string LocalTimeStamp(std::time_t when) { return Format(when, ""); }

std::string LocalTimeStampMs(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d",
                  static_cast<int>(ms - static_cast<long long>(seconds) * 1000));
    return Format(seconds, fraction);
}

}  // namespace quorvex
