/*
 * Chooses the session bus for notifications and checks that it answers before QtDBus is given it.
 * ChooseNotificationBus refuses outright in secure mode; otherwise it takes
 * DBUS_SESSION_BUS_ADDRESS, or builds a unix:path= address for $XDG_RUNTIME_DIR/bus, and keeps the
 * first entry that SocketName accepts. SessionBusProblem parses that entry again and connects to
 * its socket without blocking. It then sends the AUTH EXTERNAL line and polls against one deadline
 * until the reply holds a line end. Each returns a translated reason on failure; an empty address
 * or an empty problem means notifications may proceed.
 */
#include "ui/SessionBus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "manager/TargetText.h"
#include "probe/IcmpSocket.h"

namespace quorvex {

namespace {

QString Shown(const QString& text) { return QString::fromStdString(ShownText(text.toStdString())); }

// A value in a D-Bus address: bytes other than [-0-9A-Za-z_/.\*] as %XX.
QString EscapeAddressValue(const QByteArray& value) {
    QString out;
    for (const char c : value) {
        // The cast keeps bytes above 0x7F non-negative for std::isalnum and for arg, so a byte
        // 0xC3 is written as %c3 and a space as %20.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::strchr("-_/.\\*", c) != nullptr)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return out;
}

// The socket an address entry names: its path, or its abstract name after a NUL byte.
std::optional<std::string> SocketName(const QString& entry) {
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    // Only the unix transport is taken, so an entry such as tcp:host=... yields nothing.
    if (colon < 0 || entry.left(colon) != QLatin1String("unix")) return std::nullopt;
    // The first path= or abstract= pair decides, and other keys such as guid= are skipped;
    // unix:guid=ab,path=/run/bus gives /run/bus.
    for (const QString& pair : entry.mid(colon + 1).split(QLatin1Char(','))) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const QString key = pair.left(equals);
        if (equals < 0 || (key != QLatin1String("path") && key != QLatin1String("abstract")))
            continue;
        const std::string name =
            QByteArray::fromPercentEncoding(pair.mid(equals + 1).toUtf8()).toStdString();
        // An empty value rejects the whole entry rather than trying a later pair.
        if (name.empty()) return std::nullopt;
        // An abstract name is marked by a leading NUL byte, which the connect length in
        // SessionBusProblem counts.
        return key == QLatin1String("path") ? name : std::string(1, '\0') + name;
    }
    return std::nullopt;
}

}  // namespace

NotificationBus ChooseNotificationBus(const QProcessEnvironment& environment, bool secureMode) {
    // Secure mode returns no bus, whatever the environment holds.
    if (secureMode)
        return {{},
                QCoreApplication::translate(
                    "quorvex::SessionBus",
                    "Quorvex started with raised privileges and keeps its raw ICMP sockets open, "
                    "so it takes no messages from the session bus beside them. Where ICMP "
                    "datagram sockets are open to you (net.ipv4.ping_group_range), Quorvex needs "
                    "no privilege and shows notifications.")};
    QString given = environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (given.isEmpty()) {
        // Where libdbus looks when the variable is not set, as systemd's user manager starts it.
        const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        const QByteArray bus = (runtime + QStringLiteral("/bus")).toLocal8Bit();
        struct stat status {};
        // A relative or empty XDG_RUNTIME_DIR, or a bus path that is missing or not a socket,
        // leaves no bus.
        if (!runtime.startsWith(QLatin1Char('/')) || ::stat(bus.constData(), &status) != 0 ||
            !S_ISSOCK(status.st_mode))
            return {{},
                    QCoreApplication::translate(
                        "quorvex::SessionBus",
                        "there is no session bus: DBUS_SESSION_BUS_ADDRESS is not set, and "
                        "XDG_RUNTIME_DIR holds no bus socket")};
        // The path is escaped so that SocketName's percent-decoding gives back the same bytes.
        given = QStringLiteral("unix:path=") + EscapeAddressValue(bus);
    }
    // Of a ';'-separated list, the first local entry is returned unchanged, and later ones are
    // ignored.
    for (const QString& entry : given.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (SocketName(entry)) return {entry, {}};
    return {{},
            QCoreApplication::translate(
                "quorvex::SessionBus",
                "the session bus address %1 names no local socket (unix:path= or unix:abstract=)")
                .arg(Shown(given))};
}

QString SessionBusProblem(const QString& address, std::chrono::milliseconds timeout) {
    const auto failed = [&](const QString& why) {
        return QCoreApplication::translate("quorvex::SessionBus",
                                           "cannot reach the session bus at %1: %2")
            .arg(Shown(address), why);
    };
    const std::optional<std::string> name = SocketName(address);
    sockaddr_un peer{};
    // A name as long as sun_path is refused, so the zeroed last byte still ends a path name.
    if (!name || name->size() >= sizeof peer.sun_path)
        return failed(QCoreApplication::translate("quorvex::SessionBus", "not a local socket"));
    peer.sun_family = AF_UNIX;
    std::memcpy(peer.sun_path, name->data(), name->size());
    // The address length counts a path's terminating NUL but not an abstract name's, since any
    // extra byte would become part of the abstract name.
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // A stream socket of this family connects at once or not at all.
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name->size() +
                                                ((*name)[0] == '\0' ? 0 : 1))) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));

    // The client's first bytes: a NUL, then its credentials for the EXTERNAL mechanism, the
    // user id in decimal digits, hex-encoded (the D-Bus authentication protocol).
    std::string hello("\0AUTH EXTERNAL ", 15);
    // Each decimal digit becomes two hex characters: uid 1000 is sent as 31303030.
    for (const char digit : std::to_string(::getuid())) hello += QByteArray(1, digit).toHex();
    hello += "\r\n";
    // One deadline covers both sending and receiving. left() clamps at zero, so after expiry poll
    // returns 0 at once and the silence message is reported.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now())
                   .count()));
    };
    const QString silent =
        QCoreApplication::translate("quorvex::SessionBus", "no answer within %1 s")
            .arg(timeout.count() / 1000.0);
    std::size_t sent = 0;
    std::string answer;
    while (answer.find("\r\n") == std::string::npos) {
        // The loop waits for writability until every byte of hello is sent, and only then for
        // replies.
        const bool sending = sent < hello.size();
        pollfd wait{fd.get(), static_cast<short>(sending ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&wait, 1, left());
        // An interrupted poll is retried with whatever time remains.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return failed(QString::fromLocal8Bit(std::strerror(errno)));
        if (ready == 0) return failed(silent);
        if (sending) {
            const ssize_t n =
                ::send(fd.get(), hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return failed(QString::fromLocal8Bit(std::strerror(errno)));
            if (n > 0) sent += static_cast<std::size_t>(n);
            // A partial or would-block send loops back to poll for POLLOUT again.
            continue;
        }
        char buffer[256];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n == 0)
            return failed(
                QCoreApplication::translate("quorvex::SessionBus", "it closed the connection"));
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return failed(QString::fromLocal8Bit(std::strerror(errno)));
        if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
        // Something answers, if not as a bus would: QtDBus's own handshake judges it.
        if (answer.size() > 4096) break;
    }
    // Success needs only a line end or 4096 bytes from the peer; the reply's content is never
    // checked.
    return {};
}

}  // namespace quorvex
