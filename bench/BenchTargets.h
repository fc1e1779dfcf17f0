// Target lists for the benchmarks: loopback addresses, every one of which the kernel answers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvex::bench {

// `count` distinct addresses 127.<second>.x.y, x.y counting up from .0.1 (250 per x).
std::vector<std::string> LoopbackTargets(std::size_t count, int second = 1);
// The same in IPv6: fd52:0:<second>::1 and up, in the prefix a ClientNetwork routes to its own
// loopback (kLoopbackPrefix6), which its kernel answers as it answers 127.0.0.0/8.
std::vector<std::string> LoopbackTargets6(std::size_t count, int second = 1);
// LoopbackTargets or LoopbackTargets6, by `family` (4 or 6).
std::vector<std::string> LoopbackTargetsOf(int family, std::size_t count, int second = 1);
// The targets one per line, as a target list file holds them.
std::string TargetListText(const std::vector<std::string>& targets);
// Raises the open-file limit for a manager over `targets` targets; when the limit cannot go
// that high, prints why to stderr, naming `program`, and returns false. `*said` (when given)
// tells what was needed and what the limits were before and after.
bool EnoughDescriptorsFor(std::size_t targets, const char* program, std::string* said = nullptr);

}  // namespace quorvex::bench
