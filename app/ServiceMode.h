// The service (quorvex --service): the probes, the metrics endpoint and the events, and no view.
//
//   the run started -> until SIGTERM, SIGINT (or the duration): every outage's start and end and
//   every move of a name, one line each on stderr (EventLine) -> the manager stopped
//
// Nothing goes to stdout; no display, no single-instance guard (several services may run with
// other lists and ports).
#pragma once

#include <chrono>
#include <optional>

#include "manager/RunStart.h"

namespace quorvex {

// Runs the service over `run`; returns the exit status: 0 after a signal or the duration, 1 when
// the run cannot start (said on stderr).
int RunService(RunStart& run, std::optional<std::chrono::milliseconds> duration);

}  // namespace quorvex
