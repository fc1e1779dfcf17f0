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
constexpr char kStop = 's';

// What the handlers touch: lock-free atomics only (async-signal-safe). A handler acquires the
// descriptor the watch released, so the pipe's creation happens before its write.
std::atomic<int> gWakeFd{-1};
std::atomic<int> gEndRequests{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int signal) {
    const int savedErrno = errno;
    char byte = kEnd;
    if (signal == SIGWINCH) {
        byte = kResize;
    } else if (signal == SIGTSTP) {
        byte = kStop;
    } else {
        gEndRequests.fetch_add(1, std::memory_order_relaxed);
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
    resized_ = stopped_ = false;
    gEndRequests.store(0);
    gWakeFd.store(pipe_[1]);
    handler_.sa_handler = OnSignal;
    sigemptyset(&handler_.sa_mask);
    handler_.sa_flags = 0;  // no SA_RESTART: a blocked write returns EINTR
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], nullptr, &previous_[i]);
        if (kSignals[i] == SIGPIPE) {
            replaced_[i] = ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
        } else if (previous_[i].sa_handler != SIG_IGN) {
            replaced_[i] = ::sigaction(kSignals[i], &handler_, nullptr) == 0;
        }
    }
}

SignalWatch::~SignalWatch() {
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        if (replaced_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
    gWakeFd.store(-1);
}

void SignalWatch::Drain() {
    char bytes[64];
    ssize_t got;
    while ((got = ::read(pipe_[0], bytes, sizeof bytes)) > 0 || (got < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < got; ++i) {
            resized_ = resized_ || bytes[i] == kResize;
            stopped_ = stopped_ || bytes[i] == kStop;
        }
    }
}

bool SignalWatch::TakeResize() { return std::exchange(resized_, false); }

bool SignalWatch::TakeStop() { return std::exchange(stopped_, false); }

void SignalWatch::StopProcess() {
    struct sigaction stop = {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, nullptr);
    ::raise(SIGTSTP);  // returns once the process is continued
    ::sigaction(SIGTSTP, &handler_, nullptr);
}

int SignalWatch::EndRequests() const { return gEndRequests.load(std::memory_order_relaxed); }

}  // namespace quorvex
