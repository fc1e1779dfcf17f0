// Who may change what lies at a path. The program, started with a capability, loads its window
// module only from where no one but root can change it (app/WindowLoader.cpp), the install step
// grants the capability only to such a program (packaging/), and the single-instance guard keeps
// its lock in a directory no one but its user may enter (ui/SingleInstanceGuard.cpp). Each asks
// WhyUntrusted() with the rule it needs:
//
//   path: absolute, without . or .. parts (so it names what the kernel finds there)
//     -> lstat(2): the kind the rule wants, never a symbolic link (its target could be anywhere)
//     -> its owner and permission bits against the rule
//     -> with `ancestors`, every directory above it up to /: the same owners, and no write
//        permission for group or others (whoever may write a directory may rename what is in it,
//        sticky directories such as /tmp included, where the owner of the entry still may)
//   -> "" when every part keeps the rule, else why the first that breaks it does
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quorvex {

struct PathRule {
    enum class Kind { RegularFile, Directory };
    enum class Owner { Root, RootOrUser, User };

    Kind kind;            // what the path itself must be
    Owner owner;          // who may own it, and every directory checked above it
    uid_t user;           // the user of RootOrUser and User
    mode_t othersMayNot;  // permission bits group and others must not have on the path itself
    bool ancestors;       // also every directory above it, up to /
};

// A file or directory root owns, as it owns every directory above it, none of them writable by
// group or others: what only root can change, replace or move. For code run beside privileges.
PathRule OnlyRootMayChange(PathRule::Kind kind);
// The same, where `user` may own any of them too.
PathRule OnlyRootOrUserMayChange(PathRule::Kind kind, uid_t user);
// A directory `user` owns that group and others may not even enter; nothing above it checked.
PathRule PrivateDirectoryOf(uid_t user);

// Empty when `path` keeps `rule`, else why not, naming the part that breaks it. A path that is
// relative or holds . or .. parts keeps no rule.
std::string WhyUntrusted(const std::filesystem::path& path, const PathRule& rule);

}  // namespace quorvex
