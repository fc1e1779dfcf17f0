// What the benchmarks read about a process, this one or a child: CPU time, resident memory
// and open descriptors from /proc and getrusage(2). Children are tests/support/Child.h.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quorvex::bench {

// User + system CPU seconds of this process so far.
double SelfCpuSeconds();
// User + system CPU seconds of the calling thread so far.
double ThreadCpuSeconds();
// VmRSS and VmHWM (the peak) of a process, in KiB; 0 when it cannot be read.
long RssKiB(pid_t pid);
long PeakRssKiB(pid_t pid);
// The thread of a process that has used the most CPU so far: its user + system seconds and
// how often it went to sleep and was woken again (voluntary context switches).
struct BusiestThread {
    double cpuSeconds = 0;
    long wakeUps = 0;
};
BusiestThread BusiestThreadOf(pid_t pid);
// Open descriptors of a process.
int Descriptors(pid_t pid);
// The kinds of the ICMP sockets a process holds, looked up in its network namespace's
// /proc/<pid>/net/icmp and icmp6 (datagram) and /proc/<pid>/net/raw and raw6: "datagram", "raw",
// both joined by "+", or "none".
std::string IcmpSocketKindsOf(pid_t pid);

}  // namespace quorvex::bench
