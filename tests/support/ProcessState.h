// What tests look at, or change, in their own process: threads, descriptors, CPU time and the
// raw-socket capability.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::test {

// One socket of a kernel socket table such as /proc/<pid>/net/raw.
struct ListedSocket {
    std::uint32_t remoteAddress = 0;  // IPv4, host byte order; 0 while not connected
    unsigned long uid = 0;            // the owner
    unsigned long inode = 0;          // as in the socket's fstat st_ino
};
// The sockets `table` lists; none when it cannot be read.
std::vector<ListedSocket> ReadSocketTable(const std::filesystem::path& table);

int ThreadCount();          // threads of this process
int OpenDescriptorCount();  // open file descriptors of this process
double CpuSeconds();        // user + system CPU time of this process so far
// The IDs of this process's threads called `name` (/proc/self/task/*/comm).
std::vector<std::string> ThreadsNamed(const std::string& name);
// Whether the process `pid` has a handler of its own for `signal` (SigCgt in its status file).
bool CatchesSignal(pid_t pid, int signal);
// Drops CAP_NET_RAW from this process for good (effective, permitted, inheritable); false when
// the kernel refused.
bool DropNetRaw();

// While it lives, this process can open no descriptor (EMFILE): the soft RLIMIT_NOFILE stands at
// the lowest free descriptor number. The limit comes back when it goes. Held() is false when
// the limit could not be set.
class NoDescriptorLeft {
public:
    NoDescriptorLeft();
    ~NoDescriptorLeft();
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

    bool Held() const { return held_; }

private:
    rlimit original_{};
    bool held_ = false;
};

}  // namespace quorvex::test
