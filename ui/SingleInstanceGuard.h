// The per-user single-instance guard "mutex_for_readcount": a lock file and a local socket
// beside it, named with the user id, in a directory that only this user can reach:
// $XDG_RUNTIME_DIR when it is one, else a private directory of the user's own. Never a shared
// directory such as /tmp, where another user could plant a lock or squat on the socket.
//
//   first start:  TryAcquire() takes the lock, listens on the socket  -> Acquired
//                 a later start's "raise" request -> RaiseRequested(), then an answer
//   later start:  TryAcquire() finds the lock taken, sends "raise" and waits briefly for the
//                 answer                                               -> HeldByOther
//
// The lock is a QLockFile held for as long as this object holds it: a lock whose process has
// ended (crashed or killed) is taken over, never a running holder's, however long it has run.
// A holder keeps the lock file's flock() for as long as it runs; a lock file that names no holder
// (left empty by a start killed between making it and writing its holder into it, cut short,
// garbage, or no regular file at all) and whose flock() no process holds is taken over too.
// Answering needs the thread's event loop; asking does not.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace quorvex {

class SingleInstanceGuard : public QObject {
    Q_OBJECT

public:
    // The guard's name, also the first part of its file names.
    static constexpr const char* kName = "mutex_for_readcount";

    enum class Outcome {
        Acquired,     // this process holds the guard and answers raise requests
        HeldByOther,  // another process holds it; holderAnswered says whether it answered
        Unguarded,    // no lock could be made (no usable directory): run without the guard
    };
    struct Result {
        Outcome outcome;
        bool holderAnswered;  // HeldByOther only: the holder confirmed the raise request
    };

    // A guard named `name` whose files lie in `directory`; nothing is taken yet.
    explicit SingleInstanceGuard(const QString& name = kName,
                                 const QString& directory = DefaultDirectory(),
                                 QObject* parent = nullptr);
    // Releases the guard if it is held.
    ~SingleInstanceGuard() override;
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Takes the guard, or asks its holder to come to the front and waits up to answerTimeout
    // for the answer (a holder's event loop answers within milliseconds; a loaded machine
    // gets seconds before the start calls the holder silent). Acquired again when this object
    // already holds it.
    Result TryAcquire(std::chrono::milliseconds answerTimeout = std::chrono::milliseconds(3000));
    // Stops listening and gives the lock up; a later TryAcquire() of any process can take it.
    void Release();
    bool IsHeld() const;

    QString LockPath() const;
    QString SocketPath() const;
    // The directory the guard lives in: $XDG_RUNTIME_DIR when it is a directory (not a link)
    // owned by this user that no one else may enter; else $XDG_CACHE_HOME/quorvex
    // (~/.cache/quorvex), made when missing and closed to everyone else (mode 0700). Empty when
    // neither can be had: the start then runs unguarded.
    static QString DefaultDirectory();
    // Whether `directory` (cleaned of . and .. parts) is one only this user can reach: a
    // directory, not a link, owned by this user, without access for group or others.
    static bool IsPrivateDirectory(const QString& directory);

signals:
    // A later start asked this holder to bring its window to the front.
    void RaiseRequested();

private:
    void Listen();
    void OnNewConnection();
    void OnRequest(QLocalSocket* client);
    bool AskHolderToRaise(std::chrono::milliseconds timeout) const;

    const QString basePath;  // directory/name-uid; the files add .lock and .socket
    std::unique_ptr<QLockFile> lock;
    std::unique_ptr<QLocalServer> server;  // listens while the lock is held, if it could
};

}  // namespace quorvex
