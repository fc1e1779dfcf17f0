// The target list reader on real files in a temporary directory.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "manager/Privileges.h"
#include "manager/ProbeTargets.h"
#include "manager/TargetList.h"
#include "tests/manager/LoadTargets.h"
#include "tests/support/ProcessState.h"
#include "tests/support/Require.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TargetListRules.h"
#include "tests/support/TempDir.h"

namespace quorvex {
namespace {

using test::Targets;
using test::TempDir;

struct LineCase {
    const char* name;
    std::string content;
    Targets targets;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TargetListLines : public testing::TestWithParam<LineCase> {};

TEST_P(TargetListLines, DeliversTheTargetTextsInFileOrder) {
    TempDir dir;
    dir.Write("config.ini", GetParam().content);
    EXPECT_EQ(test::LoadTargets(dir / "config.ini"), GetParam().targets);
    EXPECT_EQ(dir.Read("config.ini"), GetParam().content) << "the reader never writes";
    // The oracle the fuzz target and the hostile-list tests check the reader against.
    EXPECT_EQ(test::ExpectedTargets(GetParam().content), GetParam().targets);
}

const std::string k1023(1023, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetListLines,
    testing::Values(
        LineCase{"empty_file", "", {}},
        LineCase{"comments_and_empty_lines_only", "#one\n\n#two\n\n", {}},
        LineCase{"targets_between_comments",
                 "#ip\n10.0.0.1\n#name\nhost.test",
                 {"10.0.0.1", "host.test"}},
        LineCase{"hash_after_spaces_is_a_target", "  #x\n", {"  #x"}},
        LineCase{"hash_inside_is_part_of_the_text", "a#b\n", {"a#b"}},
        LineCase{"spaces_are_kept", "host  \n   \n\thost\n", {"host  ", "   ", "\thost"}},
        // A byte-order mark is three bytes in front of the '#': no comment then.
        LineCase{
            "byte_order_mark_before_comment", "\xEF\xBB\xBF#c\nhost\n", {"\xEF\xBB\xBF#c", "host"}},
        LineCase{"crlf_line_ends", "a\r\nb\r\n\r\n#c\r\n", {"a", "b"}},
        LineCase{"cr_elsewhere_is_kept", "a\rb\nc\r", {"a\rb", "c\r"}},
        LineCase{"repeated_host_twice_in_place", "h\nx\nh\n", {"h", "x", "h"}},
        LineCase{"last_line_without_lf", "a\nb", {"a", "b"}},
        LineCase{"nul_ends_the_text", std::string("ab\0cd\n\0x\ny", 11), {"ab", "y"}},
        LineCase{"line_of_1023_bytes", k1023 + "\nnext\n", {k1023, "next"}},
        LineCase{"line_of_1023_bytes_with_crlf", k1023 + "\r\nnext", {k1023, "next"}},
        LineCase{"line_of_1024_bytes_keeps_1023", k1023 + "b\nnext\n", {k1023, "next"}},
        LineCase{"very_long_line_keeps_1023",
                 k1023 + std::string(70000, 'b') + "\nnext",
                 {k1023, "next"}},
        LineCase{"long_line_cut_before_a_hash", k1023 + "#\n#c\n", {k1023}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader never writes: a list that is not there is said to be missing, and stays so.
TEST(TargetList, MissingFileIsReportedAndNotWritten) {
    TempDir dir;
    Targets targets;
    const TargetListOutcome outcome = LoadTargetList(
        [&](const std::string& target) { targets.push_back(target); }, dir / "config.ini");
    EXPECT_EQ(targets, Targets{});
    EXPECT_EQ(outcome.problem, std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
}

TEST(TargetList, ReadsConfigIniOfTheWorkingDirectory) {
    TempDir dir;
    dir.Write("config.ini", "127.0.0.1\n");
    test::ScopedWorkingDirectory cwd(dir.Path());
    Targets targets;
    LoadTargetList([&](const std::string& target) { targets.push_back(target); });
    EXPECT_EQ(targets, Targets{"127.0.0.1"});
}

TEST(TargetList, ExceptionFromTheActionEndsReadingAndClosesTheFile) {
    TempDir dir;
    dir.Write("config.ini", "a\nb\nc\n");
    const int before = test::OpenDescriptorCount();
    Targets seen;
    EXPECT_THROW(LoadTargetList(
                     [&](const std::string& target) {
                         seen.push_back(target);
                         if (target == "b") throw std::runtime_error("no");
                     },
                     dir / "config.ini"),
                 std::runtime_error);
    EXPECT_EQ(seen, (Targets{"a", "b"}));
    EXPECT_EQ(test::OpenDescriptorCount(), before);
}

// Names that exist but are no regular readable file: no targets, nothing written, no waiting,
// and the reason for the user.
TEST(TargetList, NonRegularFilesGiveNoTargetsAndStayAsTheyAre) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);  // opening it must not wait for a writer
    std::filesystem::create_directory(dir / "directory");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    const struct {
        const char* name;
        std::error_code problem;
    } cases[] = {{"fifo", NotARegularFile()},
                 {"directory", NotARegularFile()},
                 {"dangling", std::make_error_code(std::errc::no_such_file_or_directory)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Targets targets;
        const TargetListOutcome outcome = LoadTargetList(
            [&](const std::string& target) { targets.push_back(target); }, dir / c.name);
        EXPECT_EQ(targets, Targets{});
        EXPECT_EQ(outcome.problem, c.problem) << outcome.problem.message();
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere")) << "no default through a dangling link";
}

// A read that fails is said with its own cause, not taken for the end of the list. The
// kernel's /proc/self/mem is a regular file whose first read fails (nothing is mapped at 0).
TEST(TargetList, AFailedReadIsReportedWithItsCause) {
    Targets targets;
    const TargetListOutcome outcome = LoadTargetList(
        [&](const std::string& target) { targets.push_back(target); }, "/proc/self/mem");
    EXPECT_EQ(targets, Targets{});
    EXPECT_EQ(outcome.problem, std::make_error_code(std::errc::io_error))
        << outcome.problem.message();
    EXPECT_EQ(DescribeListOutcome(ReadProbeTargets("/proc/self/mem")),
              "cannot read the target list /proc/self/mem: Input/output error; no host is "
              "watched");
}

// A list the user cannot read (here: a writable, unreadable file in a writable directory) must
// keep its bytes: the default is written only where no file of that name exists.
TEST(TargetList, UnreadableFileKeepsItsBytes) {
    TempDir dir;
    const std::string content = "# my hosts\n192.0.2.7\n";
    dir.Write("config.ini", content);
    ::chmod(dir.Path().c_str(), 0777);
    ::chmod((dir / "config.ini").c_str(), 0622);
    EXPECT_EXIT(
        {
            // An unprivileged user: root would read the file anyway.
            if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) std::_Exit(3);
            const bool noTargets = test::LoadTargets(dir / "config.ini").empty();
            std::_Exit(noTargets && std::filesystem::file_size(dir / "config.ini") == content.size()
                           ? 0
                           : 4);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(dir.Read("config.ini"), content);
}

// Where the list is looked for: the option, taken as given and never written; else config.ini
// of the working directory when anything of that name is there (even a dangling link: reported,
// not passed over); else the user's config directory, made private when missing, where the
// default list is written when no list is there.
TEST(TargetListLocation, OptionThenWorkingDirectoryThenTheUsersConfigDirectory) {
    struct Case {
        const char* name;
        std::optional<std::string> option;
        const char* inWorkingDirectory;  // what is named config.ini there: "file", "link", ""
        std::optional<std::string> configHome;  // XDG_CONFIG_HOME, relative to the scratch dir
        std::string expected;                   // relative to the scratch dir, or as given
        bool wroteDefault;
        const char* listThere = nullptr;  // a list already at `expected`
    };
    const Case cases[] = {
        {"option_beats_the_working_directory", "/elsewhere/list.ini", "file", std::nullopt,
         "/elsewhere/list.ini", false},
        {"option_naming_nothing_is_not_written", "typo.ini", "", "xdg", "work/typo.ini", false},
        {"working_directory", std::nullopt, "file", "xdg", "work/config.ini", false},
        {"dangling_link_in_the_working_directory", std::nullopt, "link", "xdg", "work/config.ini",
         false},
        {"config_home", std::nullopt, "", "xdg", "xdg/quorvex/config.ini", true},
        {"list_in_the_config_home_is_kept", std::nullopt, "", "xdg", "xdg/quorvex/config.ini",
         false, "127.0.0.1\n"},
        {"home_without_config_home", std::nullopt, "", std::nullopt,
         "home/.config/quorvex/config.ini", true},
        // A relative XDG_CONFIG_HOME is invalid and ignored (XDG Base Directory Specification).
        {"relative_config_home_is_ignored", std::nullopt, "", "", "home/.config/quorvex/config.ini",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        std::filesystem::create_directories(scratch / "work");
        if (std::string(c.inWorkingDirectory) == "file") scratch.Write("work/config.ini", "");
        if (std::string(c.inWorkingDirectory) == "link")
            std::filesystem::create_symlink(scratch / "nowhere", scratch / "work/config.ini");
        const std::filesystem::path expected =
            c.expected.front() == '/' ? std::filesystem::path(c.expected) : scratch / c.expected;
        if (c.listThere) {
            std::filesystem::create_directories(expected.parent_path());
            scratch.Write(c.expected, c.listThere);
        }
        const bool wasThere = std::filesystem::symlink_status(expected).type() !=
                              std::filesystem::file_type::not_found;
        const std::string configHome = !c.configHome           ? ""
                                       : c.configHome->empty() ? "relative"
                                                               : (scratch / *c.configHome).string();
        test::ScopedEnvironment environment;
        environment.Set("HOME", (scratch / "home").string());
        if (c.configHome)
            environment.Set("XDG_CONFIG_HOME", configHome);
        else
            environment.Unset("XDG_CONFIG_HOME");
        test::ScopedWorkingDirectory cwd(scratch / "work");

        const TargetListLocation found = LocateTargetList(c.option);
        EXPECT_EQ(std::filesystem::absolute(found.file).lexically_normal(), expected);
        EXPECT_EQ(found.wroteDefault, c.wroteDefault);
        EXPECT_FALSE(found.problem) << found.problem.message();
        if (c.wroteDefault) {
            EXPECT_EQ(test::LoadTargets(expected), (Targets{"8.8.8.8", "www.example.com"}));
        } else if (c.listThere) {
            EXPECT_EQ(scratch.Read(c.expected), c.listThere);
        } else if (!wasThere) {
            EXPECT_EQ(std::filesystem::symlink_status(expected).type(),
                      std::filesystem::file_type::not_found);
        }
        if (c.wroteDefault) {
            // Made for the list, and private: the list tells which hosts the user watches.
            const auto perms = std::filesystem::status(expected.parent_path()).permissions();
            EXPECT_EQ(perms, std::filesystem::perms::owner_all);
        }
    }
}

// With neither an absolute XDG_CONFIG_HOME nor an absolute HOME, and a capability held (so the
// passwd entry, whose lookup may load name service modules, is not asked), there is no place
// for a list: nothing is written, least of all relative to the working directory, and the user
// is told.
TEST(TargetListLocation, NoAbsoluteHomeWhileACapabilityIsHeldMeansNoList) {
    if (!HoldsAnyCapability())
        QV_SKIP_OR_FAIL(
            "needs a capability held: without one the passwd entry's home directory "
            "would be used, and that is this user's real one");
    const struct {
        const char* name;
        std::optional<std::string> home, configHome;
    } cases[] = {
        {"neither_set", std::nullopt, std::nullopt},
        {"both_empty", "", ""},
        {"both_relative", "home", "xdg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        test::ScopedEnvironment environment;
        for (const auto& [name, value] :
             {std::pair{"HOME", c.home}, {"XDG_CONFIG_HOME", c.configHome}}) {
            if (value)
                environment.Set(name, *value);
            else
                environment.Unset(name);
        }
        test::ScopedWorkingDirectory cwd(work.Path());
        const ProbeTargets read = ReadProbeTargets(LocateTargetList(std::nullopt));
        EXPECT_EQ(read.list.file, std::filesystem::path());
        EXPECT_EQ(read.texts, Targets{});
        EXPECT_TRUE(std::filesystem::is_empty(work.Path())) << "something was written here";
        EXPECT_EQ(DescribeListOutcome(read).rfind("no place for a target list: ", 0), 0u)
            << DescribeListOutcome(read);
    }
}

// As a user without privileges (root passes every permission check): where the default list
// cannot be written, the one line says why, with the cause of the failed write, and nothing is
// written anywhere else. Without HOME the passwd entry names the home directory (user nobody's,
// which does not exist).
TEST(TargetListLocation, AFailedWriteOfTheDefaultListSaysWhy) {
    constexpr uid_t kNobody = 65534;
    const passwd* nobody = ::getpwuid(kNobody);
    const bool asNobody = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::optional<std::string> configHome;  // relative to the scratch dir
        const char* locked;                     // a directory made read-only there
        std::function<std::filesystem::path(const TempDir&)> file;
        const char* cause;
    };
    const Case cases[] = {
        {"config_home_not_writable", "locked", "locked",
         [](const TempDir& d) { return d / "locked/quorvex/config.ini"; }, "Permission denied"},
        {"quorvex_directory_not_writable", "xdg", "xdg/quorvex",
         [](const TempDir& d) { return d / "xdg/quorvex/config.ini"; }, "Permission denied"},
        {"home_of_the_passwd_entry", std::nullopt, nullptr,
         [&](const TempDir&) {
             return std::filesystem::path(nobody ? nobody->pw_dir : "") / ".config/quorvex" /
                    "config.ini";
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.configHome && (!asNobody || !nobody || std::filesystem::exists(nobody->pw_dir))) {
            // As this user, the passwd entry would be this user's real home directory.
            std::printf("skipped: needs root, to run as user nobody, whose home does not exist\n");
            continue;
        }
        TempDir scratch;
        std::filesystem::permissions(scratch.Path(), std::filesystem::perms(0755));
        std::filesystem::create_directories(scratch / "work");
        std::filesystem::permissions(scratch / "work", std::filesystem::perms(0777));
        if (c.locked) {
            std::filesystem::create_directories(scratch / c.locked);
            std::filesystem::permissions(scratch / c.locked, std::filesystem::perms(0555));
        }
        test::ScopedEnvironment environment;
        environment.Unset("HOME");
        if (c.configHome)
            environment.Set("XDG_CONFIG_HOME", (scratch / *c.configHome).string());
        else
            environment.Unset("XDG_CONFIG_HOME");
        const std::string expected = "cannot write the default target list " +
                                     c.file(scratch).string() + ": " +
                                     (c.cause ? std::string(c.cause) + "; no host is watched" : "");
        EXPECT_EXIT(
            {
                if (asNobody &&
                    (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                     ::setresuid(kNobody, kNobody, kNobody) != 0))
                    std::_Exit(3);
                test::ScopedWorkingDirectory cwd(scratch / "work");
                const std::string said =
                    DescribeListOutcome(ReadProbeTargets(LocateTargetList(std::nullopt)));
                std::fprintf(stderr, "said: %s\n", said.c_str());
                const bool saysWhy = said.rfind(expected, 0) == 0;
                std::_Exit(saysWhy && std::filesystem::is_empty(scratch / "work") ? 0 : 4);
            },
            testing::ExitedWithCode(0), "");
    }
}

// Nowhere a list: the default is written to the user's config directory, and that is said.
TEST(TargetListLocation, AbsentEverywhereTheDefaultGoesToTheUsersConfigDirectory) {
    TempDir scratch;
    std::filesystem::create_directories(scratch / "work");
    test::ScopedEnvironment environment;
    environment.Set("XDG_CONFIG_HOME", (scratch / "xdg").string());
    test::ScopedWorkingDirectory cwd(scratch / "work");
    const ProbeTargets read = ReadProbeTargets(LocateTargetList(std::nullopt));
    EXPECT_EQ(read.texts, (Targets{"8.8.8.8", "www.example.com"}));
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch / "xdg/quorvex/config.ini"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "work/config.ini"));
    EXPECT_EQ(DescribeListOutcome(read), "no target list was at " +
                                             (scratch / "xdg/quorvex/config.ini").string() +
                                             "; wrote the default list there");
}

}  // namespace
}  // namespace quorvex
