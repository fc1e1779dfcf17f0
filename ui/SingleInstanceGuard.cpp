#include "ui/SingleInstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include "manager/PathTrust.h"

namespace quorvex {

namespace {

// The one request a later start sends and the holder's answer, one line each.
constexpr char kRaiseRequest[] = "raise\n";
constexpr char kRaiseAnswer[] = "raised\n";
// A request is one short line; a client that sends more without a line end is dropped.
constexpr qint64 kLongestRequest = 64;

// QLockFile makes its file (O_EXCL), then takes its flock(), then writes its holder into it: for
// that moment a live start's lock is an empty file that no one holds. An empty lock younger than
// this may be such a start's; one older was left by a start that died in between.
constexpr std::chrono::seconds kLockMakingMoment(2);

int Remaining(const QDeadlineTimer& deadline) { return static_cast<int>(deadline.remainingTime()); }

// What stands at the lock's path, as far as taking it over goes.
enum class LockFile {
    ForQLockFile,  // none, or one that names a holder: QLockFile's own rule decides
    Held,          // a process holds its flock()
    JustMade,      // empty, not held, and made within kLockMakingMoment
    Removed,       // named no holder and no one held it: removed
};

// Removes the lock file at `path` when it names no holder and no process holds its flock().
LockFile RemoveAbandonedLock(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat found {};
    if (::lstat(name.constData(), &found) != 0 || S_ISDIR(found.st_mode))
        return LockFile::ForQLockFile;
    // A FIFO, socket, device or link is no lock QLockFile makes, and reading a FIFO would block.
    if (!S_ISREG(found.st_mode))
        return ::unlink(name.constData()) == 0 ? LockFile::Removed : LockFile::ForQLockFile;
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LockFile::ForQLockFile;
    const auto result = [&] {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return LockFile::Held;
        qint64 pid = 0;
        QString host, application;
        if (QLockFile(path).getLockInfo(&pid, &host, &application)) return LockFile::ForQLockFile;
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) return LockFile::ForQLockFile;
        const auto age =
            std::chrono::system_clock::now() -
            std::chrono::system_clock::time_point(std::chrono::seconds(opened.st_mtim.tv_sec) +
                                                  std::chrono::nanoseconds(opened.st_mtim.tv_nsec));
        if (opened.st_size == 0 && age < kLockMakingMoment && age > -kLockMakingMoment)
            return LockFile::JustMade;
        // Another start may have removed this file and made its own since it was opened here;
        // removers unlink while they hold the flock(), so holding it now, the path shows whether.
        struct stat now {};
        if (::lstat(name.constData(), &now) != 0 || now.st_dev != opened.st_dev ||
            now.st_ino != opened.st_ino)
            return LockFile::ForQLockFile;
        return ::unlink(name.constData()) == 0 ? LockFile::Removed : LockFile::ForQLockFile;
    }();
    ::close(fd);  // gives the flock() up, after the unlink
    return result;
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& name, const QString& directory,
                                         QObject* parent)
    : QObject(parent),
      basePath(directory.isEmpty() ? QString()
                                   : QDir(directory).filePath(name + QLatin1Char('-') +
                                                              QString::number(::getuid()))) {}

SingleInstanceGuard::~SingleInstanceGuard() { Release(); }

SingleInstanceGuard::Result SingleInstanceGuard::TryAcquire(
    std::chrono::milliseconds answerTimeout) {
    if (IsHeld()) return {Outcome::Acquired, false};
    if (basePath.isEmpty()) return {Outcome::Unguarded, false};
    // QLockFile would call such a lock held for ever, and block reading a FIFO.
    while (RemoveAbandonedLock(LockPath()) == LockFile::JustMade) QThread::msleep(20);
    auto candidate = std::make_unique<QLockFile>(LockPath());
    // Stale is only a lock whose process is gone (QLockFile checks the pid it wrote, and that no
    // one holds the file's flock() any more, before it removes a lock). Its default would also
    // call any lock older than 30 s stale, a long-running first instance's included.
    candidate->setStaleLockTime(0);
    if (candidate->tryLock(0)) {
        lock = std::move(candidate);
        Listen();
        return {Outcome::Acquired, false};
    }
    if (candidate->error() != QLockFile::LockFailedError) return {Outcome::Unguarded, false};
    return {Outcome::HeldByOther, AskHolderToRaise(answerTimeout)};
}

void SingleInstanceGuard::Release() {
    server.reset();  // closing removes the socket file
    lock.reset();    // unlocking removes the lock file
}

bool SingleInstanceGuard::IsHeld() const { return lock != nullptr; }

QString SingleInstanceGuard::LockPath() const { return basePath + QStringLiteral(".lock"); }

QString SingleInstanceGuard::SocketPath() const { return basePath + QStringLiteral(".socket"); }

bool SingleInstanceGuard::IsPrivateDirectory(const QString& directory) {
    const QString path = QDir::cleanPath(directory);
    return !path.isEmpty() &&
           WhyUntrusted(QFile::encodeName(path).toStdString(), PrivateDirectoryOf(::geteuid()))
               .empty();
}

QString SingleInstanceGuard::DefaultDirectory() {
    const QString runtime = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (QDir::isAbsolutePath(runtime) && IsPrivateDirectory(runtime)) return runtime;

    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache)) cache = qEnvironmentVariable("HOME") + "/.cache";
    if (!QDir::isAbsolutePath(cache)) return {};
    const QString own = QDir::cleanPath(QDir(cache).filePath(QStringLiteral("quorvex")));
    QDir().mkpath(cache);
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    // A directory of ours that others may enter (made by an older version, or by hand) is
    // closed; one that is not ours is never used.
    struct stat info {};
    if (::lstat(QFile::encodeName(own).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::chmod(QFile::encodeName(own).constData(), 0700);
    return IsPrivateDirectory(own) ? own : QString();
}

void SingleInstanceGuard::Listen() {
    server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // This process holds the lock, so a socket file still there was left by a holder that was
    // killed before it could remove it; listening would fail on it.
    QLocalServer::removeServer(SocketPath());
    if (!server->listen(SocketPath())) {
        // The guard still holds; later starts are turned away, unanswered.
        server.reset();
        return;
    }
    connect(server.get(), &QLocalServer::newConnection, this,
            &SingleInstanceGuard::OnNewConnection);
}

void SingleInstanceGuard::OnNewConnection() {
    while (QLocalSocket* client = server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { OnRequest(client); });
    }
}

void SingleInstanceGuard::OnRequest(QLocalSocket* client) {
    if (!client->canReadLine()) {
        if (client->bytesAvailable() > kLongestRequest) client->abort();
        return;
    }
    if (client->readLine() == kRaiseRequest) {
        emit RaiseRequested();
        client->write(kRaiseAnswer);
    }
    client->disconnectFromServer();  // after the answer has been written
}

bool SingleInstanceGuard::AskHolderToRaise(std::chrono::milliseconds timeout) const {
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    // The holder listens right after it has taken the lock; a start that comes in between
    // finds no socket yet and tries again until the deadline.
    for (;;) {
        socket.connectToServer(SocketPath());
        if (socket.waitForConnected(Remaining(deadline))) break;
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    socket.write(kRaiseRequest);
    if (!socket.waitForBytesWritten(Remaining(deadline))) return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(Remaining(deadline))) return false;
    return socket.readLine() == kRaiseAnswer;
}

}  // namespace quorvex
