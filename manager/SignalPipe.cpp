#include "manager/SignalPipe.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace quorvex {

namespace {

// What the handlers touch. Per signal: the write end of the pipe that catches it, stored as the
// descriptor + 1 so that the zero every atomic starts with means none, and how often it came.
std::array<std::atomic<int>, NSIG> gWriterPlusOne;
std::array<std::atomic<unsigned>, NSIG> gCounts;
// Handlers between reading a writer and writing to it; a pipe closes only when none is.
std::atomic<int> gHandlersWriting{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);
static_assert(NSIG <= 256, "a signal's number is one byte in the pipe");

void OnSignal(int signal) {
    const int savedErrno = errno;
    gCounts[signal].fetch_add(1, std::memory_order_relaxed);
    // Sequentially consistent, against the destructor's store of the writer and load of this
    // count: either the destructor sees this handler and waits, or this handler sees the writer
    // the destructor put back.
    gHandlersWriting.fetch_add(1);
    const int fd = gWriterPlusOne[signal].load() - 1;
    const auto byte = static_cast<unsigned char>(signal);
    if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
        // A full pipe already holds a wake-up; the count keeps the number.
    }
    gHandlersWriting.fetch_sub(1);
    errno = savedErrno;
}

void CheckSignal(int signal) {
    if (signal <= 0 || signal >= NSIG)
        throw std::invalid_argument("not a signal: " + std::to_string(signal));
}

}  // namespace

SignalPipeError::SignalPipeError(int error)
    : StartupError(Cause::SignalPipe, {error, boost::system::system_category()}, "signal pipe") {}

SignalPipe::SignalPipe(const std::vector<int>& caught, Calls calls,
                       const std::vector<int>& ignored) {
    for (int signal : caught) CheckSignal(signal);
    for (int signal : ignored) CheckSignal(signal);
    // Everything that may throw before the pipe exists: once it does, nothing throws.
    installed_.reserve(caught.size() + ignored.size());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw SignalPipeError(errno);
    read_ = fds[0];
    write_ = fds[1];

    struct sigaction handler = {};
    handler.sa_handler = OnSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = calls == Calls::Restarted ? SA_RESTART : 0;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : caught) {
        Installed& entry = installed_.emplace_back();
        entry.signal = signal;
        entry.caught = true;
        ::sigaction(signal, nullptr, &entry.previous);
        if (entry.previous.sa_handler == SIG_IGN) continue;
        entry.countAtStart = gCounts[signal].load();
        entry.previousWriterPlusOne = gWriterPlusOne[signal].exchange(write_ + 1);
        entry.replaced = ::sigaction(signal, &handler, nullptr) == 0;
        if (!entry.replaced) gWriterPlusOne[signal].store(entry.previousWriterPlusOne);
    }
    for (int signal : ignored) {
        Installed& entry = installed_.emplace_back();
        entry.signal = signal;
        entry.replaced = ::sigaction(signal, &ignore, &entry.previous) == 0;
    }
}

SignalPipe::~SignalPipe() {
    for (auto entry = installed_.rbegin(); entry != installed_.rend(); ++entry) {
        if (!entry->replaced) continue;
        ::sigaction(entry->signal, &entry->previous, nullptr);
        if (entry->caught) gWriterPlusOne[entry->signal].store(entry->previousWriterPlusOne);
    }
    // A handler that read this pipe's writer before it was put back may still be about to write:
    // a few instructions, never a wait, so a short spin.
    while (gHandlersWriting.load() != 0) ::sched_yield();
    ::close(read_);
    ::close(write_);
}

SignalPipe::Signals SignalPipe::Drain() {
    Signals came;
    unsigned char bytes[64];
    ssize_t got;
    while ((got = ::read(read_, bytes, sizeof bytes)) > 0 || (got < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < got; ++i)
            if (bytes[i] < NSIG) came.set(bytes[i]);
    }
    return came;
}

unsigned SignalPipe::Count(int signal) const {
    for (const Installed& entry : installed_)
        if (entry.signal == signal && entry.caught && entry.replaced)
            return gCounts[signal].load(std::memory_order_relaxed) - entry.countAtStart;
    return 0;
}

bool SignalPipe::Catches(int signal) const {
    for (const Installed& entry : installed_)
        if (entry.signal == signal && entry.caught && entry.replaced) return true;
    return false;
}

}  // namespace quorvex
