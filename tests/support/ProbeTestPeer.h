// Test access to a probe's sequence counter, so the 16-bit wrap is reachable without sending
// 65535 real requests.
#pragma once

#include <cstdint>

#include "probe/DelayTimeProbe.h"

namespace quorvex {

struct DelayTimeProbeTestPeer {
    // Before Start: the first request carries lastSequenceNumber + 1.
    static void SetLastSequenceNumber(DelayTimeProbe& probe, std::uint16_t lastSequenceNumber) {
        probe.sequenceNumber = lastSequenceNumber;
    }
};

}  // namespace quorvex
