// A line on where a probe stands, for a row whose figures alone would not tell: a name still
// being looked up, or one whose lookup failed (its row then reads 100 % loss, like a host that
// is down).
#pragma once

#include <QString>

#include "probe/ProbeStatistics.h"

namespace quorvex {

// In the installed language; empty while the probe simply probes (or has not started).
QString ProbeStatusText(const ProbeStatistics& statistics);

}  // namespace quorvex
