#include "manager/EventLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "manager/TargetText.h"

namespace quorvex {

EventLog::EventLog(const std::filesystem::path& file) : file_(file) {
    // Non-blocking: a FIFO without a reader is refused at once (ENXIO), and a full one loses a
    // line instead of holding the log's thread, and with it the end of the run.
    fd_ = UniqueFd(
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!fd_) throw std::system_error(errno, std::generic_category(), file.string());
}

EventLog::~EventLog() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void EventLog::Follow(const DelayTimeMgr& manager) {
    follower_ = std::make_unique<ProbeEventFollower>(manager);
    thread_ = std::thread([this] { Run(); });
}

void EventLog::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool stopping = wake_.wait_for(lock, kPollInterval, [this] { return stop_; });
        lock.unlock();
        for (const ProbeEvent& event : follower_->Poll()) Write(EventJson(event) + "\n");
        lock.lock();
        if (stopping) return;
    }
}

void EventLog::Write(const std::string& line) {
    // One write per line: appended whole (O_APPEND), so a reader never sees half a line of ours.
    const ssize_t written = ::write(fd_.get(), line.data(), line.size());
    if (written == static_cast<ssize_t>(line.size())) {
        failing_ = false;
        return;
    }
    const int error = written < 0 ? errno : ENOSPC;
    if (failing_) return;
    failing_ = true;
    std::fprintf(stderr,
                 "quorvex: cannot write to the events file %s: %s; events are lost until it can "
                 "take them again\n",
                 ShownText(file_.string()).c_str(), std::strerror(error));
}

}  // namespace quorvex
