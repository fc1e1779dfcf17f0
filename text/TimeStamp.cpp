#include "text/TimeStamp.h"

#include <cstdio>
#include <cstdlib>

namespace quorvex {

std::string LocalTimeStamp(std::time_t when) {
    std::tm local = {};
    if (::localtime_r(&when, &local) == nullptr) return {};
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // strftime's %z writes +0100; ISO 8601's extended form, the one the date uses, is +01:00.
    const long minutes = std::labs(local.tm_gmtoff) / 60;
    char offset[16];
    std::snprintf(offset, sizeof offset, "%c%02d:%02d", local.tm_gmtoff < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60 % 100), static_cast<int>(minutes % 60));
    return std::string(date) + offset;
}

}  // namespace quorvex
