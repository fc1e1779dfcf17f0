// The installed program holding its capability runs its own shared libraries and window module
// from where it was installed, and refuses a module the user could have swapped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/privilege/InstalledProgram.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kNobody;

using InstalledLibraries = test::InstalledProgram;

// The files a process maps.
std::set<fs::path> MappedFiles(pid_t pid) {
    std::set<fs::path> files;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (const auto slash = line.find('/'); slash != std::string::npos)
            files.insert(line.substr(slash));
    return files;
}

// The capable program runs the shared libraries installed beside its window module, found from
// where it lies although it holds a capability, and loads the module from there: nothing of the
// build tree.
TEST_F(InstalledLibraries, WithCapabilityRunsItsLibrariesAndWindowFromThePrefix) {
    auto child = Start(program_, {});
    const fs::path modules = prefix_ / QUORVEX_INSTALL_MODULEDIR;
    std::set<fs::path> mapped;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            mapped = MappedFiles(child->Pid());
            return mapped.count(modules / "quorvex-gui.so") != 0;
        },
        10s))
        << child->Output();
    for (const char* library : {"libquorvex-core.so", "libquorvex-i18n.so"})
        EXPECT_EQ(mapped.count(modules / library), 1u) << library;
    for (const fs::path& file : mapped)
        EXPECT_NE(file.string().rfind(QUORVEX_BUILD_DIR "/", 0), 0u) << file;
    ASSERT_FALSE(child->WaitFor(0ms)) << "ended early: " << child->Output();
}

// Ways the user running the capable program could have come to change its window module: own
// it, write to it, own a directory above it. In each a loadable module (a planted plugin) takes
// its place; the program refuses it before opening it, says why and ends.
struct Swap {
    enum class Part { Module, ModuleDirectory, Prefix };
    const char* name;
    Part part;           // what changes hands
    bool groupWritable;  // made writable by its group; else given to the user
    const char* why;     // what the refusal says of the part
};

const Swap kSwaps[] = {
    {"module_of_the_user", Swap::Part::Module, false, " belongs to uid 65534, not to root"},
    {"module_writable_by_group", Swap::Part::Module, true,
     " may be changed by its group or others (mode 0664)"},
    {"module_directory_of_the_user", Swap::Part::ModuleDirectory, false,
     " belongs to uid 65534, not to root"},
    {"prefix_of_the_user", Swap::Part::Prefix, false, " belongs to uid 65534, not to root"},
};

void PrintTo(const Swap& s, std::ostream* os) { *os << s.name; }

class SwappedModule : public test::InstalledProgram, public testing::WithParamInterface<Swap> {};

TEST_P(SwappedModule, IsRefusedByTheCapableProgram) {
    const fs::path modules = prefix_ / QUORVEX_INSTALL_MODULEDIR;
    const fs::path module = modules / "quorvex-gui.so";
    fs::copy_file(plants_ / "qt/styles/libplanted.so", module,
                  fs::copy_options::overwrite_existing);
    fs::permissions(module, fs::perms(0644));  // as installed
    const fs::path part = GetParam().part == Swap::Part::Module            ? module
                          : GetParam().part == Swap::Part::ModuleDirectory ? modules
                                                                           : prefix_.Path();
    if (GetParam().groupWritable)
        fs::permissions(part, fs::perms::group_write, fs::perm_options::add);
    else
        ASSERT_EQ(::chown(part.c_str(), kNobody, kNobody), 0) << part;

    auto child = Start(program_, {});
    ASSERT_TRUE(child->WaitFor(10s));
    EXPECT_EQ(child->Status(), 1) << child->Output();
    EXPECT_NE(child->Output().find("cannot load its window: " + module.string() + ": " +
                                   part.string() + GetParam().why),
              std::string::npos)
        << child->Output();
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedModule, testing::ValuesIn(kSwaps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
