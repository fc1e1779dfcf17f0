#include "manager/TargetList.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "manager/Privileges.h"
#include "probe/UniqueFd.h"

namespace quorvex {

namespace {

int OpenForReading(const std::filesystem::path& file) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    return ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Creates the file with the default list, only when no file of that name exists (O_EXCL also
// refuses a dangling symbolic link). A file it made but could not fill is removed again.
std::error_code WriteDefaultList(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) return {errno, std::generic_category()};
    const char* data = kDefaultTargetList.data();
    std::size_t left = kDefaultTargetList.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::error_code failed(n < 0 ? errno : EIO, std::generic_category());
            ::unlink(file.c_str());
            return failed;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

// An absolute path from an environment variable, or none.
std::optional<std::filesystem::path> AbsoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !std::filesystem::path(value).is_absolute()) return std::nullopt;
    return std::filesystem::path(value);
}

// The home directory of the user's passwd entry, when it is absolute.
std::optional<std::filesystem::path> PasswdHome() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found || !found->pw_dir) return std::nullopt;
        break;
    }
    std::filesystem::path home(found->pw_dir);
    if (!home.is_absolute()) return std::nullopt;
    return home;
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
    // end (LF) is consumed and not stored. Returns false at the end of the file with nothing read,
    // and when a read fails (Error()), also in the middle of a line.
    bool Next(std::string& line, std::size_t limit, bool& endedByLf) {
        line.clear();
        endedByLf = false;
        bool any = false;
        for (;;) {
            if (pos_ == end_ && !Fill()) return any && error_ == 0;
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

    // The errno of a read that failed; 0 when none did.
    int Error() const { return error_; }

private:
    bool Fill() {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;
            pos_ = 0;
            end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
            return n > 0;
        }
    }

    int fd_;
    int error_ = 0;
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
    const int raw = OpenForReading(file);
    if (raw < 0) {
        outcome.problem = std::error_code(errno, std::generic_category());
        return outcome;
    }
    UniqueFd fd(raw);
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
    if (reader.Error() != 0) outcome.problem = {reader.Error(), std::generic_category()};
    return outcome;
}

std::optional<std::filesystem::path> UserConfigDirectory() {
    if (const auto config = AbsoluteFromEnvironment("XDG_CONFIG_HOME")) return *config / "quorvex";
    std::optional<std::filesystem::path> home = AbsoluteFromEnvironment("HOME");
    if (!home && !HoldsAnyCapability()) home = PasswdHome();
    if (!home) return std::nullopt;
    return *home / ".config" / "quorvex";
}

TargetListLocation LocateTargetList(const std::optional<std::filesystem::path>& given) {
    if (given) return TargetListLocation(*given);
    std::error_code error;
    if (std::filesystem::symlink_status(kTargetListFile, error).type() !=
        std::filesystem::file_type::not_found)
        return TargetListLocation(kTargetListFile);
    const std::optional<std::filesystem::path> directory = UserConfigDirectory();
    if (!directory) return {};
    TargetListLocation location(*directory / kTargetListFile);
    // Made with the user's rights only: the list tells which hosts this user watches.
    std::error_code ignored;
    if (std::filesystem::create_directories(*directory, error))
        std::filesystem::permissions(*directory, std::filesystem::perms::owner_all, ignored);
    if (error) {
        location.problem = error;
        return location;
    }
    // Anything of that name (a file, a dangling link, a FIFO) is the list, and is read as such.
    if (std::filesystem::symlink_status(location.file, error).type() !=
        std::filesystem::file_type::not_found)
        return location;
    const std::error_code written = WriteDefaultList(location.file);
    if (!written)
        location.wroteDefault = true;
    else if (written != std::errc::file_exists)  // made meanwhile: read that
        location.problem = written;
    return location;
}

}  // namespace quorvex
