#include "text/OutputWriter.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quorvex {

OutputWriter::Result OutputWriter::Write(std::string_view bytes, int toleratedEnds) {
    while (!bytes.empty()) {
        if (gone_) return Result::Gone;
        if (signals_.EndRequests() > toleratedEnds) return Result::Ended;
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;  // the check above tells whether the signal ends the view
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd waits[] = {{fd_, POLLOUT, 0}, {signals_.Fd(), POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno != EINTR) gone_ = true;
            if (waits[1].revents != 0) signals_.Drain();
        } else {
            gone_ = true;  // includes a write of nothing, which would never end
        }
    }
    return Result::Written;
}

}  // namespace quorvex
