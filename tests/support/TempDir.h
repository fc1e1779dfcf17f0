// A temporary directory for tests that touch real files, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex::test {

// A parent for temporary directories that only root can change, as every directory above it:
// where an install made by a test may hold the raw-socket capability (packaging/), and where a
// program holding it finds its libraries through $ORIGIN (ld.so trusts /lib and /usr/lib only).
inline constexpr const char* kRootOnlyParent = "/usr/lib";

class TempDir {
public:
    // In the system's temporary directory (/tmp).
    TempDir();
    // In `parent`.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    void Write(std::string_view name, std::string_view bytes) const;
    std::string Read(std::string_view name) const;

private:
    std::filesystem::path path_;
};

// Makes `dir` the working directory until destroyed.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& dir);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace quorvex::test
