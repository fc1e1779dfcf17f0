/*
 * Builds benchmark target lists and checks the open-file budget for them: LoopbackTargetsOf picks
 * one of the two address generators by family, TargetListText turns their output into a list
 * file's text, and EnoughDescriptorsFor reports whether a manager over that many targets can hold
 * its sockets.
 */
#include "bench/BenchTargets.h"

#include <sys/resource.h>

#include <cstdio>

#include "manager/OpenFileLimit.h"

namespace quorvex::bench {

std::vector<std::string> LoopbackTargets(std::size_t count, int second) {
    std::vector<std::string> targets;
    targets.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        targets.push_back("127." + std::to_string(second) + "." + std::to_string(i / 250) + "." +
                          std::to_string(1 + i % 250));
    return targets;
}

std::vector<std::string> LoopbackTargets6(std::size_t count, int second) {
    std::vector<std::string> targets;
    targets.reserve(count);
    char text[64];
    for (std::size_t i = 0; i < count; ++i) {
        // Both numbers are printed in hex, and i + 1 keeps the last group from being zero: second
        // 2 and i = 15 give fd52:0:2::10.
        std::snprintf(text, sizeof text, "fd52:0:%x::%zx", second, i + 1);
        targets.emplace_back(text);
    }
    return targets;
}

std::vector<std::string> LoopbackTargetsOf(int family, std::size_t count, int second) {
    // Any family other than 6 gets IPv4 addresses.
    return family == 6 ? LoopbackTargets6(count, second) : LoopbackTargets(count, second);
}

std::string TargetListText(const std::vector<std::string>& targets) {
    std::string text;
    for (const auto& t : targets) text += t + "\n";
    return text;
}

bool EnoughDescriptorsFor(std::size_t targets, const char* program, std::string* said) {
    const std::size_t needed = DescriptorsForSockets(targets);
    // The limits are read before raising so the report can show what they were.
    rlimit before{};
    ::getrlimit(RLIMIT_NOFILE, &before);
    const std::size_t limit = RaiseOpenFileLimit(needed);
    if (said)
        *said = std::to_string(targets) + " targets need " + std::to_string(needed) +
                " open files (a socket each and " + std::to_string(needed - targets) +
                " in reserve); soft limit " + std::to_string(before.rlim_cur) +
                (limit != before.rlim_cur ? " raised to " + std::to_string(limit) : "") +
                ", hard limit " + std::to_string(before.rlim_max);
    if (limit >= needed) return true;
    std::fprintf(stderr,
                 "%s: %zu targets need %zu open files (one socket each), but this process may "
                 "open only %zu (the hard limit, ulimit -Hn); use fewer targets or raise the hard "
                 "limit\n",
                 program, targets, needed, limit);
    return false;
}

}  // namespace quorvex::bench
