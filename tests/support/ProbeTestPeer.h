// Test access to a probe's sequence counter, so the 16-bit wrap is reachable without sending
// 65535 real requests, and to its later lookup of a name, so a real run follows a move without
// waiting out the 5 minutes between lookups (their timing is tested on the simulated clock).
#pragma once

#include <cstdint>

#include "probe/DelayTimeProbe.h"

namespace quorvex {

struct DelayTimeProbeTestPeer {
    // Before Start: the first request carries lastSequenceNumber + 1.
    static void SetLastSequenceNumber(DelayTimeProbe& probe, std::uint16_t lastSequenceNumber) {
        probe.sequenceNumber = lastSequenceNumber;
    }
    // Looks the probe's name up again now, as its 5-minute timer does. On the probe's I/O thread.
    static void LookUpAgain(DelayTimeProbe& probe) { probe.Relookup(); }
};

}  // namespace quorvex
