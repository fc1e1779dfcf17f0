// WhyUntrusted against a real tree whose owners and modes the test sets as root, under a
// directory only root can change (so that the parts above the tree keep every rule): each rule
// with the parts that keep it and each way a part, or a directory above it, breaks it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "manager/PathTrust.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;      // nobody: the user a rule names
constexpr uid_t kStranger = 12345;  // a user no rule names

struct Part {
    const char* name;  // under the tree; a trailing '/' makes a directory
    mode_t mode;
    uid_t owner;
};

// The tree, parents before what lies in them.
const Part kTree[] = {
    {"root/", 0755, 0},
    {"root/file", 0644, 0},
    {"root/group-writable", 0664, 0},
    {"root/others-writable", 0646, 0},
    {"root/users", 0644, kUser},
    {"root/strangers", 0644, kStranger},
    {"group-writable/", 0775, 0},
    {"group-writable/file", 0644, 0},
    {"sticky/", 01777, 0},
    {"sticky/file", 0644, 0},
    {"sticky/private/", 0700, kUser},
    {"users/", 0755, kUser},
    {"users/file", 0644, 0},
    {"private/", 0700, kUser},
    {"private-open/", 0750, kUser},
    {"private-roots/", 0700, 0},
};

struct Case {
    const char* name;
    PathRule rule;
    const char* path;  // under the tree, or absolute
    const char* part;  // the part named in the answer, under the tree ("" for the answer "")
    const char* why;   // what the answer says of it
};

const PathRule kRootFile = OnlyRootMayChange(PathRule::Kind::RegularFile);
const PathRule kRootDirectory = OnlyRootMayChange(PathRule::Kind::Directory);
const PathRule kUserFile = OnlyRootOrUserMayChange(PathRule::Kind::RegularFile, kUser);
const PathRule kPrivate = PrivateDirectoryOf(kUser);

const Case kCases[] = {
    // Only root may change it, and every directory above it.
    {"root_file_in_root_directories", kRootFile, "root/file", "", ""},
    {"root_directory", kRootDirectory, "root", "", ""},
    {"trailing_slash_names_the_directory", kRootDirectory, "root/", "", ""},
    {"file_its_group_may_write", kRootFile, "root/group-writable", "root/group-writable",
     " may be changed by its group or others (mode 0664)"},
    {"file_others_may_write", kRootFile, "root/others-writable", "root/others-writable",
     " may be changed by its group or others (mode 0646)"},
    {"file_of_the_user", kRootFile, "root/users", "root/users",
     " belongs to uid 65534, not to root"},
    {"group_writable_directory_above", kRootFile, "group-writable/file", "group-writable",
     " may be changed by its group or others (mode 0775)"},
    {"sticky_directory_above_is_no_exception", kRootFile, "sticky/file", "sticky",
     " may be changed by its group or others (mode 1777)"},
    {"directory_of_the_user_above", kRootFile, "users/file", "users",
     " belongs to uid 65534, not to root"},
    {"symbolic_link_to_a_root_file", kRootFile, "link-to-file", "link-to-file",
     " is a symbolic link"},
    {"symbolic_link_above", kRootFile, "link-to-root/file", "link-to-root", " is a symbolic link"},
    {"directory_where_a_file_is_wanted", kRootFile, "root", "root", " is no regular file"},
    {"file_where_a_directory_is_wanted", kRootDirectory, "root/file", "root/file",
     " is no directory"},
    {"missing", kRootFile, "root/missing", "root/missing", ": No such file or directory"},
    // Root or the user may own it.
    {"users_file", kUserFile, "root/users", "", ""},
    {"root_file_in_the_users_directory", kUserFile, "users/file", "", ""},
    {"strangers_file", kUserFile, "root/strangers", "root/strangers",
     " belongs to uid 12345, not to root or uid 65534"},
    {"group_writable_directory_above_the_users_file", kUserFile, "group-writable/file",
     "group-writable", " may be changed by its group or others (mode 0775)"},
    // A directory the user alone may enter; what is above it does not matter.
    {"private_directory", kPrivate, "private", "", ""},
    {"private_directory_in_a_sticky_one", kPrivate, "sticky/private", "", ""},
    {"directory_its_group_may_read", kPrivate, "private-open", "private-open",
     " is open to its group or others (mode 0750)"},
    {"directory_of_root", kPrivate, "private-roots", "private-roots",
     " belongs to uid 0, not to uid 65534"},
    {"symbolic_link_to_a_private_directory", kPrivate, "link-to-private", "link-to-private",
     " is a symbolic link"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PathTrustTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) QV_SKIP_OR_FAIL("setting the owners of the test tree needs root");
        tree_ = std::make_unique<test::TempDir>(test::kRootOnlyParent);
        ASSERT_EQ(::chmod(tree_->Path().c_str(), 0755), 0);
        for (const Part& part : kTree) {
            std::string name = part.name;
            const bool directory = name.back() == '/';
            const fs::path path = *tree_ / name;
            if (directory)
                fs::create_directory(path);
            else
                std::ofstream(path) << "x";
            ASSERT_EQ(::chown(path.c_str(), part.owner, part.owner), 0) << path;
            ASSERT_EQ(::chmod(path.c_str(), part.mode), 0) << path;
        }
        fs::create_symlink(*tree_ / "root/file", *tree_ / "link-to-file");
        fs::create_directory_symlink(*tree_ / "root", *tree_ / "link-to-root");
        fs::create_directory_symlink(*tree_ / "private", *tree_ / "link-to-private");
    }

    std::unique_ptr<test::TempDir> tree_;
};

TEST_P(PathTrustTest, SaysWhichPartBreaksTheRuleAndWhy) {
    const Case& c = GetParam();
    const std::string expected =
        *c.part == '\0' ? std::string() : (*tree_ / c.part).string() + c.why;
    EXPECT_EQ(WhyUntrusted(*tree_ / c.path, c.rule), expected);
}

INSTANTIATE_TEST_SUITE_P(Tree, PathTrustTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Paths whose text alone breaks every rule: the path checked must be the path used.
TEST(PathTrust, OnlyAbsolutePathsWithoutDotPartsAreChecked) {
    for (const char* path : {"usr/lib", "/usr/lib/../lib", "/usr/./lib", "/usr/lib/.."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(WhyUntrusted(path, OnlyRootMayChange(PathRule::Kind::Directory)),
                  std::string(path) + " is no absolute path without . or .. parts");
    }
}

}  // namespace
}  // namespace quorvex
