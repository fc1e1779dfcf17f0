// The target list: one target per line, in the file --config names, in "config.ini" of the
// working directory or in the user's config directory (LocateTargetList).
//
//   - a line ends at LF; a CR directly before the LF is not part of it; the last line needs no LF
//   - a line whose very first byte is '#' is a comment; an empty line is ignored
//   - every other line is a target text, taken whole: no trimming, no check of form; a NUL byte
//     ends it; at most 1023 bytes are taken, the rest of a longer line is skipped
//
// The reader never writes. The default list is written by LocateTargetList alone, and only in
// the user's config directory, where no list was (created exclusively: an existing file is
// never truncated or replaced). Only regular files are read, so a FIFO or a device under that
// name can never make start-up wait.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvex {

inline constexpr const char* kTargetListFile = "config.ini";
inline constexpr std::size_t kMaxTargetTextLength = 1023;

// Written when the user's config directory holds no target list: a public DNS resolver and a
// public web host.
inline constexpr std::string_view kDefaultTargetList =
    "#IP Check\n"
    "8.8.8.8\n"
    "#Domain Name Check\n"
    "www.example.com";

// How a reading went, for the user: nothing is reported here.
struct TargetListOutcome {
    std::error_code problem;  // why the file could not be read, or not to its end
};

// The error a file that exists but is no regular file is read with.
std::error_code NotARegularFile();

// Calls `action` once per target text, in file order, each call before the next line is read.
// An exception from `action` ends the reading and passes to the caller. A file that cannot be
// opened gives no call at all; a read that fails ends the calls, and the outcome says why.
TargetListOutcome LoadTargetList(const std::function<void(const std::string&)>& action,
                                 const std::filesystem::path& file = kTargetListFile);

// Where the list is, and what finding it did.
struct TargetListLocation {
    TargetListLocation() = default;
    explicit TargetListLocation(std::filesystem::path listFile) : file(std::move(listFile)) {}

    std::filesystem::path file;  // the list to read; empty when there is no place for one
    bool wroteDefault = false;   // no list was at `file`: the default list was written there
    std::error_code problem;     // why the default list could not be written at `file`
};

// Where the target list is: `given` (the --config option) when there is one, as it is (a list
// named there is never written); else config.ini of the working directory when anything of that
// name is there (a list that cannot be read is then reported, not passed over); else config.ini
// in UserConfigDirectory(), which is made (mode 0700) when missing, and where the default list
// is written when no file of that name is there. Without a UserConfigDirectory(), nowhere.
TargetListLocation LocateTargetList(const std::optional<std::filesystem::path>& given);

// The user's directory for Quorvex's list: $XDG_CONFIG_HOME/quorvex when that variable holds an
// absolute path (a relative one is ignored, as the XDG Base Directory rules say), else
// $HOME/.config/quorvex when HOME holds an absolute path, else .config/quorvex in the home
// directory of the user's passwd entry when that is absolute; else none, never a directory
// relative to the working directory. The passwd entry is looked up only while this process holds
// no capability, since the lookup may load name service modules.
std::optional<std::filesystem::path> UserConfigDirectory();

}  // namespace quorvex
