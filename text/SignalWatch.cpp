#include "text/SignalWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

namespace quorvex {

namespace {

constexpr char kEnd = 'e';
constexpr char kResize = 'r';

// What the handlers touch: lock-free atomics only (async-signal-safe). A handler acquires the
// descriptor the watch released, so the pipe's creation happens before its write.
std::atomic<int> gWakeFd{-1};
std::atomic<int> gEndRequests{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int signal) {
    const int savedErrno = errno;
    char byte = kResize;
    if (signal != SIGWINCH) {
        gEndRequests.fetch_add(1, std::memory_order_relaxed);
        byte = kEnd;
    }
    const int fd = gWakeFd.load(std::memory_order_acquire);
    if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
        // A full pipe already holds a wake-up; the counter keeps the count.
    }
    errno = savedErrno;
}

// The pipe stays open for the life of the process: a handler that is still running on another
// thread when a watch ends must never write into a descriptor that was closed and reused.
const std::array<int, 2>& WakePipe() {
    static const std::array<int, 2> fds = [] {
        std::array<int, 2> made = {-1, -1};
        if (::pipe2(made.data(), O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::system_error(errno, std::generic_category(), "signal pipe");
        return made;
    }();
    return fds;
}

}  // namespace

SignalWatch::SignalWatch() : pipe_(WakePipe()) {
    Drain();  // what an earlier watch left unread
    resized_ = false;
    gEndRequests.store(0);
    gWakeFd.store(pipe_[1]);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked write returns EINTR
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(kSignals[i], kSignals[i] == SIGPIPE ? &ignore : &action, &previous_[i]);
    }
}

SignalWatch::~SignalWatch() {
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &previous_[i], nullptr);
    gWakeFd.store(-1);
}

void SignalWatch::Drain() {
    char bytes[64];
    ssize_t got;
    while ((got = ::read(pipe_[0], bytes, sizeof bytes)) > 0 || (got < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < got; ++i) resized_ = resized_ || bytes[i] == kResize;
    }
}

bool SignalWatch::TakeResize() { return std::exchange(resized_, false); }

int SignalWatch::EndRequests() const { return gEndRequests.load(std::memory_order_relaxed); }

}  // namespace quorvex
