// The tests run the core the program runs: libquorvex-core.so of the build, beside the window
// module, not a copy of its objects in each test executable.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "manager/TargetList.h"

namespace quorvex {
namespace {

TEST(SharedCore, TestsLoadTheCoreLibraryOfTheBuild) {
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&LoadTargetList), &info), 0);
    EXPECT_EQ(std::filesystem::path(info.dli_fname),
              std::filesystem::path(QUORVEX_BUILD_MODULEDIR) / "libquorvex-core.so");
}

}  // namespace
}  // namespace quorvex
