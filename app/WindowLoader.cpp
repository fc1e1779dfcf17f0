/*
 * Finds the window module from the program's path and loads it with dlopen, returning its
 * QuorvexRunWindow entry point. When trusted, the path must first pass WhyUntrusted under a rule
 * that admits only root. For the build tree's own module, the rule admits the current user as
 * well.
 */
#include "app/WindowLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include "manager/PathTrust.h"

namespace quorvex {

std::filesystem::path WindowModuleFor(const std::filesystem::path& program) {
    return (program.parent_path() / QUORVEX_MODULE_FROM_PROGRAM_DIR / "quorvex-gui.so")
        .lexically_normal();
}

RunWindowFunction LoadWindowModule(const std::filesystem::path& module, bool trusted,
                                   std::string* error) {
    if (trusted) {
        // Only an exact match with the build tree's module path gets the looser rule.
        const bool inBuildTree = module == std::filesystem::path(QUORVEX_BUILD_TREE_MODULE);
        const PathRule rule = inBuildTree
                                  ? OnlyRootOrUserMayChange(PathRule::Kind::RegularFile, ::getuid())
                                  : OnlyRootMayChange(PathRule::Kind::RegularFile);
        if (const std::string why = WhyUntrusted(module, rule); !why.empty()) {
            *error = module.string() + ": " + why +
                     "; a program started with raised privileges loads its window only from "
                     "where no one but root" +
                     (inBuildTree ? " or you, in its build tree," : "") + " can change it";
            return nullptr;
        }
    }
    // Never unloaded: the window's objects live until the process ends.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = ::dlerror();
        return nullptr;
    }
    // A null result means the module has no such symbol; error is then set for the caller.
    auto* run = reinterpret_cast<RunWindowFunction>(::dlsym(handle, "QuorvexRunWindow"));
    if (!run) *error = module.string() + ": no window entry point";
    return run;
}

}  // namespace quorvex
