#include "app/WindowLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex {

namespace {

// Only root or the user running the program owns it, and no one else may write to it.
bool OnlyOwnerMayChange(const std::filesystem::path& path, std::string* error) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        *error = path.string() + ": cannot be read";
        return false;
    }
    if ((info.st_uid != 0 && info.st_uid != ::getuid()) || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        *error = path.string() + " may be changed by others than root and you";
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path WindowModuleFor(const std::filesystem::path& program) {
    return (program.parent_path() / QUORVEX_MODULE_FROM_PROGRAM_DIR / "quorvex-gui.so")
        .lexically_normal();
}

RunWindowFunction LoadWindowModule(const std::filesystem::path& module, bool trusted,
                                   std::string* error) {
    if (trusted) {
        struct stat info {};
        if (::lstat(module.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            *error = module.string() + " is no regular file";
            return nullptr;
        }
        if (!OnlyOwnerMayChange(module, error) || !OnlyOwnerMayChange(module.parent_path(), error))
            return nullptr;
    }
    // Never unloaded: the window's objects live until the process ends.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = ::dlerror();
        return nullptr;
    }
    auto* run = reinterpret_cast<RunWindowFunction>(::dlsym(handle, "QuorvexRunWindow"));
    if (!run) *error = module.string() + ": no window entry point";
    return run;
}

}  // namespace quorvex
