/*
 * Reads per-process figures from getrusage, the thread CPU clock and /proc/<pid>, so the process
 * read may be this one or a child whose pid is known. Unreadable input gives 0, an empty set or
 * false rather than an exception, and a process that exits while its directories are read gives
 * partial counts. IcmpSocketKindsOf joins two helpers: the socket inodes found among the process's
 * descriptors are looked up in the ICMP and raw socket tables of its network namespace.
 */
#include "bench/ProcessStats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

namespace quorvex::bench {

namespace {

double Seconds(const timeval& user, const timeval& system) {
    // Seconds and microseconds are summed apart; a microsecond sum above one million still comes
    // out right after the division, e.g. 0.6 s + 0.7 s gives 0 + 1300000 / 1e6 = 1.3.
    return static_cast<double>(user.tv_sec + system.tv_sec) +
           static_cast<double>(user.tv_usec + system.tv_usec) / 1e6;
}

std::string ProcDir(pid_t pid) { return "/proc/" + std::to_string(pid); }

// A number from a /proc status file ("VmRSS:   1234 kB"); 0 when it cannot be read.
long StatusField(const std::filesystem::path& file, const std::string& wanted) {
    std::ifstream status(file);
    std::string key;
    long value = 0;
    while (status >> key) {
        // Only the first token of each line is compared, as the rest of a line is skipped; keys
        // carry their colon ("VmRSS:"), and a missing key or an unreadable number gives 0.
        if (key == wanted) return status >> value ? value : 0;
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// Inode numbers of the sockets among a process's descriptors ("socket:[12345]").
std::set<std::string> SocketInodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (std::filesystem::directory_iterator it(ProcDir(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
        // "socket:[12345]" yields "12345": substr drops the eight-character prefix and the closing
        // bracket.
        if (!unreadable && target.rfind("socket:[", 0) == 0 && target.back() == ']')
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// True when one of `inodes` is listed in the socket table `file` (/proc/net/raw and the like:
// a header line, then one socket a line with its inode in the tenth column).
bool ListsAnyOf(const std::string& file, const std::set<std::string>& inodes) {
    std::ifstream table(file);
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream columns(line);
        std::string column;
        for (int i = 0; i < 10; ++i) columns >> column;
        // The stream check skips lines with fewer than ten columns; inodes are compared as text,
        // in the form SocketInodes stores them.
        if (columns && inodes.count(column)) return true;
    }
    return false;
}

}  // namespace

double SelfCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime, usage.ru_stime);
}

double ThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long RssKiB(pid_t pid) { return StatusField(ProcDir(pid) + "/status", "VmRSS:"); }
long PeakRssKiB(pid_t pid) { return StatusField(ProcDir(pid) + "/status", "VmHWM:"); }

BusiestThread BusiestThreadOf(pid_t pid) {
    BusiestThread busiest;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (std::filesystem::directory_iterator it(ProcDir(pid) + "/task", error), end;
         !error && it != end; it.increment(error)) {
        // /proc/<pid>/task/<tid>/stat: utime and stime are fields 14 and 15, counted after the
        // parenthesised name (which may hold spaces).
        std::ifstream stat(it->path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The last ')' is taken because the name may contain one; nameEnd + 2 then points at field
        // 3, and the loop reads past fields 3 to 13.
        const auto nameEnd = text.rfind(')');
        if (nameEnd == std::string::npos || nameEnd + 2 > text.size()) continue;
        std::istringstream fields(text.substr(nameEnd + 2));
        std::string field;
        for (int i = 3; i < 14; ++i) fields >> field;
        unsigned long long user = 0, system = 0;
        if (!(fields >> user >> system)) continue;
        // Ticks become seconds: utime 150 and stime 50 at 100 ticks a second give 2.0.
        const double cpu = static_cast<double>(user + system) / tick;
        // Only a smaller figure is skipped, so on a tie the thread read later wins.
        if (cpu < busiest.cpuSeconds) continue;
        busiest.cpuSeconds = cpu;
        busiest.wakeUps = StatusField(it->path() / "status", "voluntary_ctxt_switches:");
    }
    return busiest;
}

int Descriptors(pid_t pid) {
    int count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(ProcDir(pid) + "/fd", error), end;
         !error && it != end; it.increment(error))
        ++count;
    return count;
}

std::string IcmpSocketKindsOf(pid_t pid) {
    const std::set<std::string> inodes = SocketInodes(pid);
    std::string kinds;
    for (const auto& [table, table6, kind] :
         {std::tuple{"/net/icmp", "/net/icmp6", "datagram"}, {"/net/raw", "/net/raw6", "raw"}})
        if (ListsAnyOf(ProcDir(pid) + table, inodes) || ListsAnyOf(ProcDir(pid) + table6, inodes))
            kinds += (kinds.empty() ? "" : "+") + std::string(kind);
    // Each pair counts once, so a process with both kinds gives "datagram+raw".
    return kinds.empty() ? "none" : kinds;
}

}  // namespace quorvex::bench
