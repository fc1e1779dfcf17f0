#include "text/OutputWriter.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace quorvex {

namespace {

// A non-blocking description of its own for the pipe, FIFO or terminal `fd` is; -1 for anything
// else, or when it cannot be opened again (no /proc, a FIFO whose reader is gone, a terminal in
// exclusive mode, ...). O_NOCTTY: never this process's controlling terminal by this open.
int OpenNonBlocking(int fd, const struct stat& status) {
    if (!S_ISFIFO(status.st_mode) && !(S_ISCHR(status.st_mode) && ::isatty(fd) == 1)) return -1;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) return -1;
    struct stat ownStatus = {};
    if (::fstat(own, &ownStatus) != 0 || ownStatus.st_dev != status.st_dev ||
        ownStatus.st_ino != status.st_ino || ownStatus.st_rdev != status.st_rdev) {
        ::close(own);
        return -1;
    }
    return own;
}

}  // namespace

int PollTimeout(OutputWriter::Clock::time_point when) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(when - OutputWriter::Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

OutputWriter::OutputWriter(int fd) : fd_(fd) {
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        pieces_ = true;  // the write tells what is wrong
        return;
    }
    socket_ = S_ISSOCK(status.st_mode);
    if (socket_) return;
    const int own = OpenNonBlocking(fd, status);
    if (own >= 0) {
        fd_ = own;
        ownFd_ = true;
        return;
    }
    pieces_ = !S_ISREG(status.st_mode);
}

OutputWriter::~OutputWriter() {
    if (ownFd_) ::close(fd_);
}

bool OutputWriter::Offer(std::string_view frame) {
    if (Pending()) return false;
    pending_.assign(frame);
    written_ = 0;
    WriteNow();
    return true;
}

void OutputWriter::Append(std::string_view bytes) {
    if (!Pending()) {
        pending_.clear();
        written_ = 0;
    }
    pending_ += bytes;
}

void OutputWriter::Drop(bool begun) {
    if (written_ == 0 || begun) {
        pending_.clear();
        written_ = 0;
    }
}

long OutputWriter::PutSome(std::string_view bytes) {
    if (socket_) return ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (pieces_) {
        // Room for PIPE_BUF bytes is what a pipe reports as writable, and it takes a write of
        // that many whole, so this write never waits.
        pollfd room = {fd_, POLLOUT, 0};
        if (::poll(&room, 1, 0) == 0) {
            errno = EAGAIN;
            return -1;
        }
        bytes = bytes.substr(0, PIPE_BUF);
    }
    return ::write(fd_, bytes.data(), bytes.size());
}

void OutputWriter::WriteNow() {
    while (Pending()) {
        const long wrote = PutSome(std::string_view(pending_).substr(written_));
        if (wrote > 0) {
            written_ += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            error_ = wrote < 0 ? errno : EIO;  // a write of nothing would never end
        }
    }
}

bool OutputWriter::WriteUntil(Clock::time_point deadline, SignalWatch& watch, int toleratedEnds) {
    WriteNow();
    while (Pending() && watch.EndRequests() <= toleratedEnds) {
        const int timeout = PollTimeout(deadline);
        if (timeout == 0) break;
        pollfd waits[] = {{fd_, POLLOUT, 0}, {watch.Fd(), POLLIN, 0}};
        if (::poll(waits, 2, timeout) > 0) {
            if (waits[1].revents != 0) watch.Drain();
            if (waits[0].revents != 0) WriteNow();
        }
    }
    return !Pending() && !Failed();
}

}  // namespace quorvex
