// Small helpers for tests that watch asynchronous work.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "probe/Asio.h"

namespace quorvex::test {

// How long a test waits for a state that an idle machine reaches at once: enough for a loaded
// two-core machine under a sanitizer. A wait ends as soon as its state holds, so this costs only
// a test that fails; a test that checks how soon something happens measures against the longer
// thing it must not wait for, not against this.
inline constexpr std::chrono::milliseconds kPatience{30000};

// How late a timer may act, or something the test expects at once may come, on a loaded two-core
// machine under a sanitizer. A test that checks "at once" against it makes the fault it looks for
// take longer than this: a timeout of the defaults, a queue of work, the next refresh after it.
inline constexpr std::chrono::milliseconds kLate{3000};

// Whether this test program runs under AddressSanitizer or ThreadSanitizer, where every byte a
// test makes and checks goes through the instrumentation: tests that work through large amounts
// size them down there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif

// The time since `start`, in whole milliseconds.
inline std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// Polls `condition` every few milliseconds; true as soon as it holds, false after `timeout`.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs an I/O context on a thread of its own until destroyed; then stops it and joins, so
// nothing runs the context's handlers any more. With `netns`, the thread first joins that
// network namespace (in /var/run/netns), and so do the threads it starts (host name lookups).
class IoThread {
public:
    explicit IoThread(boost::asio::io_context& io, const std::string& netns = {})
        : io_(io), thread_([this, netns] {
              if (!netns.empty()) {
                  const int fd = ::open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
                  const bool joined = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
                  if (fd >= 0) ::close(fd);
                  if (!joined) return;  // runs nothing: the test sees no progress
              }
              io_.run();
          }) {}
    ~IoThread() {
        io_.stop();
        thread_.join();
    }
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

private:
    boost::asio::io_context& io_;
    std::thread thread_;
};

}  // namespace quorvex::test
