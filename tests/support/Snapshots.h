// Figures for the Prometheus endpoint to serve, made up for its tests.
#pragma once

#include <cstddef>
#include <string>

#include "metrics/Exposition.h"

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

}  // namespace quorvex::test
