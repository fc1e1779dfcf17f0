#include "manager/TargetList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorvex {

namespace {

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int OpenForReading(const std::filesystem::path& file) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    return ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Creates the file with the default list, only when no file of that name exists (O_EXCL also
// refuses a dangling symbolic link). True when the whole list was written; failures are not
// reported otherwise: the next open decides.
bool WriteDefaultList(const std::filesystem::path& file) {
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) return false;
    const char* data = kDefaultTargetList.data();
    std::size_t left = kDefaultTargetList.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

class TargetListCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "target list"; }
    std::string message(int) const override { return "not a regular file"; }
};

// Reads a file line by line through a fixed buffer.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // Reads the next physical line into `line`, keeping at most `limit` bytes of it; the line
    // end (LF) is consumed and not stored. Returns false at the end of the file with nothing read.
    bool Next(std::string& line, std::size_t limit, bool& endedByLf) {
        line.clear();
        endedByLf = false;
        bool any = false;
        for (;;) {
            if (pos_ == end_ && !Fill()) return any;
            any = true;
            const char* start = buffer_ + pos_;
            const void* lf = std::memchr(start, '\n', end_ - pos_);
            const std::size_t n = lf ? static_cast<const char*>(lf) - start : end_ - pos_;
            if (line.size() < limit) line.append(start, std::min(n, limit - line.size()));
            pos_ += n;
            if (lf) {
                ++pos_;
                endedByLf = true;
                return true;
            }
        }
    }

private:
    bool Fill() {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n < 0 && errno == EINTR) continue;
            pos_ = 0;
            end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
            return n > 0;
        }
    }

    int fd_;
    char buffer_[65536];
    std::size_t pos_ = 0, end_ = 0;
};

}  // namespace

std::error_code NotARegularFile() {
    static const TargetListCategory category;
    return {1, category};
}

TargetListOutcome LoadTargetList(const std::function<void(const std::string&)>& action,
                                 const std::filesystem::path& file) {
    TargetListOutcome outcome;
    int raw = OpenForReading(file);
    if (raw < 0 && errno == ENOENT) {
        outcome.wroteDefault = WriteDefaultList(file);
        raw = OpenForReading(file);
    }
    if (raw < 0) {
        outcome.problem = std::error_code(errno, std::generic_category());
        return outcome;
    }
    Fd fd(raw);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        outcome.problem = std::error_code(errno, std::generic_category());
        return outcome;
    }
    if (!S_ISREG(info.st_mode)) {
        outcome.problem = NotARegularFile();
        return outcome;
    }

    LineReader reader(fd.get());
    std::string line;
    bool endedByLf = false;
    // One byte more than a target may hold, so that a CR right before the LF of a full-length
    // line can still be told apart from a longer line.
    while (reader.Next(line, kMaxTargetTextLength + 1, endedByLf)) {
        if (endedByLf && !line.empty() && line.back() == '\r') line.pop_back();
        line.resize(std::min(line.size(), kMaxTargetTextLength));
        line.resize(std::strlen(line.c_str()));  // a NUL ends the text
        if (line.empty() || line.front() == '#') continue;
        action(line);
    }
    return outcome;
}

std::filesystem::path UserConfigDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && std::filesystem::path(config).is_absolute())
        return std::filesystem::path(config) / "quorvex";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config" / "quorvex";
}

std::filesystem::path LocateTargetList(const std::optional<std::filesystem::path>& given) {
    if (given) return *given;
    std::error_code error;
    if (std::filesystem::symlink_status(kTargetListFile, error).type() !=
        std::filesystem::file_type::not_found)
        return kTargetListFile;
    const std::filesystem::path directory = UserConfigDirectory();
    // Made with the user's rights only: the list tells which hosts this user watches. A
    // directory that cannot be made shows up as a list that cannot be read.
    if (std::filesystem::create_directories(directory, error))
        std::filesystem::permissions(directory, std::filesystem::perms::owner_all, error);
    return directory / kTargetListFile;
}

}  // namespace quorvex
