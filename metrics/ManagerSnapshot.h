// The figures a probe manager's probes hold right now, as the endpoint serves them.
#pragma once

#include "manager/DelayTimeMgr.h"
#include "metrics/MetricsSnapshot.h"

namespace quorvex {

// Each probe's statistics read as one consistent set; never waits for the worker thread.
MetricsSnapshot SnapshotOf(const DelayTimeMgr& manager);

}  // namespace quorvex
