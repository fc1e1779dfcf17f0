// What the Prometheus endpoint's tests serve, and the limits they serve it under.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "metrics/Exposition.h"
#include "metrics/ServerLimits.h"
#include "tests/support/Wait.h"

namespace quorvex::test {

// `targets` targets with the same small figures, named target-0, target-1, ...
inline MetricsSnapshot Snapshot(std::size_t targets) {
    MetricsSnapshot snapshot{"datagram", {}};
    for (std::size_t i = 0; i < targets; ++i)
        snapshot.targets.push_back({"target-" + std::to_string(i), 9, 8, 1, 80, 10, 5, 20});
    return snapshot;
}

// About `bytes` of exposition from few targets: their long names make the size, so building it
// costs little, even in a sanitizer build.
inline MetricsSnapshot LargeSnapshot(std::size_t bytes) {
    const auto target = [](std::size_t i) {
        return TargetFigures{
            "target-" + std::to_string(i) + "-" + std::string(240, 'n'), 9, 8, 1, 80, 10, 5, 20};
    };
    // What one more target adds to the text: its lines in every family.
    const std::size_t perTarget = WriteExposition({"datagram", {target(0), target(1)}}).size() -
                                  WriteExposition({"datagram", {target(0)}}).size();
    MetricsSnapshot snapshot{"datagram", {}};
    for (std::size_t i = 0; i < bytes / perTarget; ++i) snapshot.targets.push_back(target(i));
    return snapshot;
}

// Timeouts that act within a test: each stays more than kLate below its default, so a server
// that ignored them fails.
inline ServerLimits ShortLimits() {
    ServerLimits limits;
    limits.requestTimeout = std::chrono::milliseconds(500);
    limits.idleTimeout = std::chrono::milliseconds(1000);
    // A whole answer of a few MB to a client that reads, parsed by that client under a sanitizer
    // on a loaded machine, must fit in it.
    limits.writeTimeout = std::chrono::milliseconds(2000);
    return limits;
}

// No timeout acts within a test's patience: what a connection sees then is the server's own
// doing, and a server that only got there by a timeout fails.
inline ServerLimits Unhurried() {
    ServerLimits limits;
    limits.requestTimeout = limits.idleTimeout = limits.writeTimeout = std::chrono::minutes(10);
    return limits;
}

}  // namespace quorvex::test
