// DesktopServices through Qt's QDesktopServices: on Linux desktops that is xdg-open (or the
// desktop portal), which picks the user's default program for a file type or address scheme.
// Where the platform has no such service (the offscreen or minimal platforms, a bare window
// manager session), xdg-open is started directly.
#pragma once

#include <QProcessEnvironment>

#include <optional>

#include "ui/DesktopServices.h"

namespace quorvex {

class DefaultDesktopServices : public DesktopServices {
public:
    DefaultDesktopServices() = default;
    // Starts xdg-open itself, with `environment` instead of this process's: the user's own where
    // the window hides the user's directories from the libraries it runs on
    // (app/WindowModule.cpp).
    explicit DefaultDesktopServices(QProcessEnvironment environment);

    bool OpenFile(const QString& path) override;
    bool OpenUrl(const QUrl& url) override;

private:
    std::optional<QProcessEnvironment> environment_;
};

}  // namespace quorvex
