#include "manager/Privileges.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

extern char** environ;

namespace quorvex {

namespace {

// Names kept whole, and prefixes of families kept whole (LC_ALL, LC_CTYPE, ...).
constexpr std::array<std::string_view, 17> kKept = {
    // the display and the desktop session
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE",
    "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
    // Qt's platform choice: which of the system's own platform plugins, never from where
    "QT_QPA_PLATFORM",
    // the user: home, runtime and config directories, language, terminal, commands for Help
    "HOME", "USER", "LOGNAME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "LANG", "LANGUAGE", "TERM",
    "PATH"};
constexpr std::string_view kKeptPrefix = "LC_";

struct CapFree {
    void operator()(cap_t caps) const { cap_free(caps); }
};
using Caps = std::unique_ptr<std::remove_pointer_t<cap_t>, CapFree>;

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

bool InSecureExecutionMode() { return ::getauxval(AT_SECURE) != 0; }

bool IsKeptInSecureMode(std::string_view name) {
    for (const std::string_view kept : kKept)
        if (name == kept) return true;
    return name.size() > kKeptPrefix.size() && name.substr(0, kKeptPrefix.size()) == kKeptPrefix;
}

void ReduceEnvironmentForSecureMode() {
    std::vector<std::string> dropped;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable = *entry;
        const std::string_view name = variable.substr(0, variable.find('='));
        if (!IsKeptInSecureMode(name)) dropped.emplace_back(name);
    }
    for (const std::string& name : dropped) ::unsetenv(name.c_str());
    // Qt picks a platform theme by desktop; on GNOME and others that is a plugin which loads GTK,
    // and GTK loads the modules its settings files name. The built-in theme loads nothing.
    ::setenv("QT_QPA_PLATFORMTHEME", "generic", 1);
}

void DropAllCapabilities() {
    const Caps none(cap_init());
    if (!none) ThrowErrno("cap_init");
    if (cap_set_proc(none.get()) != 0) ThrowErrno("cap_set_proc");
    // Clearing the permitted set drops the ambient one too; say so to the kernel all the same.
    if (CAP_AMBIENT_SUPPORTED() && cap_reset_ambient() != 0) ThrowErrno("cap_reset_ambient");
    if (HoldsAnyCapability())
        throw std::system_error(EPERM, std::generic_category(), "capabilities left after dropping");
}

bool HoldsAnyCapability() {
    const Caps held(cap_get_proc());
    const Caps none(cap_init());
    if (!held || !none) return true;
    if (cap_compare(held.get(), none.get()) != 0) return true;
    if (!CAP_AMBIENT_SUPPORTED()) return false;
    for (cap_value_t cap = 0; cap < static_cast<cap_value_t>(cap_max_bits()); ++cap)
        if (cap_get_ambient(cap) > 0) return true;
    return false;
}

void HideTheUsersDirectories() {
    // A directory that does not exist and that only root could make: Debian's home of the users
    // without one.
    constexpr char kNoDirectory[] = "/nonexistent";
    // libxcb reads the display's credential from $XAUTHORITY, else from ~/.Xauthority.
    const char* home = std::getenv("HOME");
    const char* credential = std::getenv("XAUTHORITY");
    if ((credential == nullptr || *credential == '\0') && home != nullptr && *home == '/')
        ::setenv("XAUTHORITY", (std::string(home) + "/.Xauthority").c_str(), 1);
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        ::setenv(name, kNoDirectory, 1);
    // libXcursor joins the theme's name, which the session sets (X resources, XSETTINGS), "../"
    // and all, to each directory of this path: below one that does not exist it finds nothing,
    // and the X server's own cursors show.
    ::setenv("XCURSOR_PATH", kNoDirectory, 1);
}

void FillClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number: this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

}  // namespace quorvex
