/*
 * Checks a path against a PathRule and, when the rule asks for it, every directory above the path,
 * then returns the first reason the check fails. WhyUntrusted requires an absolute, normalized
 * path and hands each part to WhyPartUntrusted. That function lstats the part and checks, in
 * order, that it exists, is not a link, is the right kind, has an allowed owner and lacks the
 * forbidden mode bits. The three rule makers fill in PathRule for the cases the callers need.
 */
#include "manager/PathTrust.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace quorvex {

namespace {

constexpr mode_t kGroupOrOthersWrite = S_IWGRP | S_IWOTH;

std::string Mode(mode_t mode) {
    char text[8];
    // Only the permission, set-id and sticky bits print, as four octal digits: a directory with
    // st_mode 040755 shows as 0755.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool OwnerAllowed(uid_t owner, const PathRule& rule) {
    switch (rule.owner) {
        case PathRule::Owner::Root:
            return owner == 0;
        case PathRule::Owner::RootOrUser:
            return owner == 0 || owner == rule.user;
        case PathRule::Owner::User:
            return owner == rule.user;
    }
    return false;
}

std::string Owners(const PathRule& rule) {
    const std::string user = "uid " + std::to_string(rule.user);
    switch (rule.owner) {
        case PathRule::Owner::Root:
            return "root";
        case PathRule::Owner::RootOrUser:
            return "root or " + user;
        case PathRule::Owner::User:
            return user;
    }
    return {};
}

// Why one part of the path breaks the rule: `kind` is what it must be, `othersMayNot` the bits
// group and others must not have on it.
std::string WhyPartUntrusted(const std::filesystem::path& part, PathRule::Kind kind,
                             mode_t othersMayNot, const PathRule& rule) {
    struct stat info {};
    // lstat looks at a symbolic link itself instead of following it, so a link is reported rather
    // than trusted.
    if (::lstat(part.c_str(), &info) != 0) return part.string() + ": " + std::strerror(errno);
    if (S_ISLNK(info.st_mode)) return part.string() + " is a symbolic link";
    if (kind == PathRule::Kind::Directory && !S_ISDIR(info.st_mode))
        return part.string() + " is no directory";
    if (kind == PathRule::Kind::RegularFile && !S_ISREG(info.st_mode))
        return part.string() + " is no regular file";
    if (!OwnerAllowed(info.st_uid, rule))
        return part.string() + " belongs to uid " + std::to_string(info.st_uid) + ", not to " +
               Owners(rule);
    if ((info.st_mode & othersMayNot) != 0) {
        // Forbidden write bits yield the first message; only read or execute bits yield the
        // second. For example, PrivateDirectoryOf on a directory with mode 0750 has 0050 set, no
        // write bit, so the message is "is open … (mode 0750)".
        const char* what = (info.st_mode & othersMayNot & kGroupOrOthersWrite) != 0
                               ? " may be changed by its group or others (mode "
                               : " is open to its group or others (mode ";
        return part.string() + what + Mode(info.st_mode) + ")";
    }
    return {};
}

}  // namespace

PathRule OnlyRootMayChange(PathRule::Kind kind) {
    return {kind, PathRule::Owner::Root, 0, kGroupOrOthersWrite, true};
}

PathRule OnlyRootOrUserMayChange(PathRule::Kind kind, uid_t user) {
    return {kind, PathRule::Owner::RootOrUser, user, kGroupOrOthersWrite, true};
}

PathRule PrivateDirectoryOf(uid_t user) {
    return {PathRule::Kind::Directory, PathRule::Owner::User, user, S_IRWXG | S_IRWXO, false};
}

std::string WhyUntrusted(const std::filesystem::path& path, const PathRule& rule) {
    std::filesystem::path checked = path;
    // "/etc/" has no filename, so its parent "/etc" is checked instead; "/" has no relative path
    // and stays as it is.
    if (!checked.has_filename() && checked.has_relative_path()) checked = checked.parent_path();
    // Comparing with the normal form refuses "/a/../b" (normal form "/b") and "/a//b" (normal form
    // "/a/b").
    if (!checked.is_absolute() || checked != checked.lexically_normal())
        return path.string() + " is no absolute path without . or .. parts";

    if (std::string why = WhyPartUntrusted(checked, rule.kind, rule.othersMayNot, rule);
        !why.empty())
        return why;
    if (!rule.ancestors) return {};
    // Ancestors must be directories with an allowed owner and no group or others write bits. The
    // parent of "/" is "/", so the walk ends once root has passed.
    for (std::filesystem::path above = checked.parent_path();; above = above.parent_path()) {
        if (std::string why =
                WhyPartUntrusted(above, PathRule::Kind::Directory, kGroupOrOthersWrite, rule);
            !why.empty())
            return why;
        if (above == above.root_path()) return {};
    }
}

}  // namespace quorvex
