/*
 * Creates a uniquely named directory with mkdtemp, writes and reads whole files in it as raw
 * bytes, and removes the whole tree when destroyed. ScopedWorkingDirectory changes the process's
 * working directory and puts the previous one back when destroyed.
 */
#include "tests/support/TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvex::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
    std::string pattern = (parent / "quorvex-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside the string's own buffer, so `pattern` then holds the new
    // directory's name.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp in " + parent.string() + ": " + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Gives the owner back full rights on the directory itself, so remove_all can enter it even if
    // a test took them away; errors only land in `ec`, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::Read(std::string_view name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

}  // namespace quorvex::test
