// The events file (--events FILE): every time a target goes down or comes back and every time a
// name moves to another address, one JSON object per line (EventJson), appended and written out
// line by line as it happens, so `tail -f` and log shippers see each at once.
//
//   probes' histories -> ProbeEventFollower, polled on the log's own thread -> write(2) per line
//
// The probes never wait for the file: a file that cannot take a line (a full disk, a FIFO nobody
// reads) loses the line, and that is said once on stderr until lines go through again.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "manager/DelayTimeMgr.h"
#include "manager/ProbeEvents.h"
#include "probe/IcmpSocket.h"

namespace quorvex {

class EventLog {
public:
    // How often the histories are looked at: an event is in the file this long after it is
    // known at the latest.
    static constexpr auto kPollInterval = std::chrono::milliseconds(250);

    // Opens `file` for appending, made (mode 0644, less the umask) when missing; a FIFO is fine
    // when something reads it. Throws std::system_error when it cannot be opened for writing.
    explicit EventLog(const std::filesystem::path& file);
    // Writes what is still due, then stops.
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Writes `manager`'s events from now on, from a thread of its own; `manager` outlives the
    // log. Once.
    void Follow(const DelayTimeMgr& manager);

    const std::filesystem::path& File() const { return file_; }

private:
    void Run();
    void Write(const std::string& line);

    const std::filesystem::path file_;
    UniqueFd fd_;
    std::unique_ptr<ProbeEventFollower> follower_;
    bool failing_ = false;  // the last line could not be written, and that was said
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace quorvex
