// The single-instance guard: its files, and the rule between real processes (the test helper
// single_instance_helper), each test in a directory of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Wait.h"
#include "ui/SingleInstanceGuard.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

QString Uid() { return QString::number(::getuid()); }

TEST(SingleInstanceGuard, FilesCarryTheNameAndTheUserId) {
    const SingleInstanceGuard byDefault;
    EXPECT_EQ(byDefault.LockPath(), QDir(SingleInstanceGuard::DefaultDirectory())
                                        .filePath("mutex_for_readcount-" + Uid() + ".lock"));
    EXPECT_EQ(byDefault.SocketPath(), QDir(SingleInstanceGuard::DefaultDirectory())
                                          .filePath("mutex_for_readcount-" + Uid() + ".socket"));
    const SingleInstanceGuard named(QStringLiteral("other"), QStringLiteral("/some/dir"));
    EXPECT_EQ(named.LockPath(), "/some/dir/other-" + Uid() + ".lock");
    EXPECT_EQ(named.SocketPath(), "/some/dir/other-" + Uid() + ".socket");
}

TEST(SingleInstanceGuard, HoldsItsFilesUntilReleased) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    SingleInstanceGuard guard(SingleInstanceGuard::kName, directory.path());
    EXPECT_FALSE(guard.IsHeld());
    EXPECT_EQ(guard.TryAcquire().outcome, SingleInstanceGuard::Outcome::Acquired);
    EXPECT_TRUE(guard.IsHeld());
    EXPECT_TRUE(QFileInfo::exists(guard.LockPath()));
    EXPECT_TRUE(QFileInfo::exists(guard.SocketPath()));
    // The socket itself is closed to others too, whatever directory it lies in.
    struct stat socket {};
    ASSERT_EQ(::stat(QFile::encodeName(guard.SocketPath()).constData(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 077, 0u) << std::oct << socket.st_mode;
    EXPECT_EQ(guard.TryAcquire().outcome, SingleInstanceGuard::Outcome::Acquired);
    guard.Release();
    EXPECT_FALSE(guard.IsHeld());
    EXPECT_FALSE(QFileInfo::exists(guard.LockPath()));
    EXPECT_FALSE(QFileInfo::exists(guard.SocketPath()));
}

TEST(SingleInstanceGuard, NoUsableDirectoryLeavesTheStartUnguarded) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    SingleInstanceGuard guard(SingleInstanceGuard::kName, parent.filePath("missing"));
    EXPECT_EQ(guard.TryAcquire(100ms).outcome, SingleInstanceGuard::Outcome::Unguarded);
    EXPECT_FALSE(guard.IsHeld());
}

// Sets environment variables for a scope; unset ones (nullopt) are removed.
class ScopedEnvironment {
public:
    ScopedEnvironment(
        std::initializer_list<std::pair<const char*, std::optional<QString>>> values) {
        for (const auto& [name, value] : values) {
            saved_.push_back({name, qEnvironmentVariableIsSet(name)
                                        ? std::optional<QByteArray>(qgetenv(name))
                                        : std::nullopt});
            if (value)
                qputenv(name, value->toLocal8Bit());
            else
                qunsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// The guard's directory: the runtime directory only when no one else can reach it, else a
// private directory of the user's own; never a shared one.
TEST(SingleInstanceGuard, DirectoryIsOneOnlyThisUserCanReach) {
    struct Case {
        const char* name;
        std::function<QString(const QDir& scratch)> runtime;  // XDG_RUNTIME_DIR; null: unset
        bool runtimeUsed;
    };
    const auto made = [](const QDir& scratch, const char* name, QFile::Permissions permissions) {
        scratch.mkdir(name);
        QFile::setPermissions(scratch.filePath(name), permissions);
        return scratch.filePath(name);
    };
    const auto kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const auto kShared = kOwnerOnly | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                         QFile::WriteOther | QFile::ExeOther;
    const Case cases[] = {
        {"private", [&](const QDir& s) { return made(s, "run", kOwnerOnly); }, true},
        {"unset", nullptr, false},
        {"empty", [](const QDir&) { return QString(); }, false},
        {"relative", [](const QDir&) { return QStringLiteral("run"); }, false},
        {"missing", [](const QDir& s) { return s.filePath("missing"); }, false},
        // World-writable like /tmp: anyone could plant a lock or squat on the socket there.
        {"shared", [&](const QDir& s) { return made(s, "run", kShared); }, false},
        {"readable_by_others",
         [&](const QDir& s) { return made(s, "run", kOwnerOnly | QFile::ReadOther); }, false},
        {"link_to_a_private_directory",
         [&](const QDir& s) {
             QFile::link(made(s, "run", kOwnerOnly), s.filePath("link"));
             return s.filePath("link");
         },
         false},
        {"owned_by_another_user",
         [&](const QDir& s) {
             const QString run = made(s, "run", kOwnerOnly);
             return ::chown(QFile::encodeName(run).constData(), 65534, 65534) == 0 ? run
                                                                                   : QString();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QDir dir(scratch.path());
        const std::optional<QString> runtime =
            c.runtime ? std::optional<QString>(c.runtime(dir)) : std::nullopt;
        ScopedEnvironment env({{"XDG_RUNTIME_DIR", runtime},
                               {"XDG_CACHE_HOME", std::nullopt},
                               {"HOME", dir.filePath("home")}});
        const QString own = dir.filePath("home/.cache/quorvex");
        EXPECT_EQ(SingleInstanceGuard::DefaultDirectory(), c.runtimeUsed ? *runtime : own);
        if (!c.runtimeUsed) {
            EXPECT_TRUE(SingleInstanceGuard::IsPrivateDirectory(own));
        }
    }
}

TEST(SingleInstanceGuard, OwnDirectoryIsClosedWhenOpenAndRefusedWhenNotOurs) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QDir dir(scratch.path());
    ScopedEnvironment env({{"XDG_RUNTIME_DIR", std::nullopt}, {"XDG_CACHE_HOME", dir.path()}});
    const QString own = dir.filePath("quorvex");
    ASSERT_TRUE(dir.mkdir("quorvex"));
    QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                   QFile::ReadOther | QFile::ExeOther);
    EXPECT_EQ(SingleInstanceGuard::DefaultDirectory(), own);
    EXPECT_TRUE(SingleInstanceGuard::IsPrivateDirectory(own)) << "left open to others";

    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
    EXPECT_EQ(SingleInstanceGuard::DefaultDirectory(), QString());
    SingleInstanceGuard guard;
    EXPECT_EQ(guard.TryAcquire(100ms).outcome, SingleInstanceGuard::Outcome::Unguarded);
}

// One run of the helper program, ended (killed if need be) when the object goes.
class Start {
public:
    explicit Start(const QString& directory) {
        process.setProgram(QStringLiteral(QUORVEX_SINGLE_INSTANCE_HELPER));
        process.setArguments({directory});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A process group of its own: stopped, it leaves the tests' group free of stopped
        // members, which get SIGHUP should that group be orphaned (its starter gone).
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start();
    }
    ~Start() {
        if (process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process.processId()), SIGCONT);
            process.kill();
            process.waitForFinished(5000);
        }
    }
    Start(const Start&) = delete;
    Start& operator=(const Start&) = delete;

    // The next line the helper prints, or what went wrong instead.
    std::string NextLine() {
        const QDeadlineTimer deadline(10s);
        while (!process.canReadLine()) {
            if (deadline.hasExpired() ||
                (!process.waitForReadyRead(static_cast<int>(deadline.remainingTime())) &&
                 !process.canReadLine()))
                return "<no line; helper state " + std::to_string(process.state()) + ">";
        }
        return process.readLine().trimmed().toStdString();
    }
    // Waits for the helper to end by itself; its exit status, or -1.
    int ExitCode() {
        if (!process.waitForFinished(static_cast<int>(test::kPatience.count())) ||
            process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }
    // Closes the helper's standard input, which ends a holder in order.
    int Quit() {
        process.closeWriteChannel();
        return ExitCode();
    }
    void Kill() {
        process.kill();
        process.waitForFinished(10000);
    }
    pid_t Pid() const { return static_cast<pid_t>(process.processId()); }

private:
    QProcess process;
};

enum class FirstEnds { InOrder, Killed };

struct HandOverCase {
    const char* name;
    FirstEnds how;
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class HandOver : public testing::TestWithParam<HandOverCase> {};

TEST_P(HandOver, SecondStartIsTurnedAwayThenANewStartTakesOver) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const SingleInstanceGuard files(SingleInstanceGuard::kName, directory.path());

    Start first(directory.path());
    ASSERT_EQ(first.NextLine(), "acquired");

    Start second(directory.path());
    EXPECT_EQ(second.NextLine(), "held answered");
    EXPECT_EQ(second.ExitCode(), 1);
    EXPECT_EQ(first.NextLine(), "raise");

    if (GetParam().how == FirstEnds::InOrder) {
        EXPECT_EQ(first.Quit(), 0);
        EXPECT_FALSE(QFileInfo::exists(files.LockPath()));
        EXPECT_FALSE(QFileInfo::exists(files.SocketPath()));
    } else {
        first.Kill();
        // SIGKILL leaves both files behind for the next start to take over.
        EXPECT_TRUE(QFileInfo::exists(files.LockPath()));
        EXPECT_TRUE(QFileInfo::exists(files.SocketPath()));
    }

    Start third(directory.path());
    EXPECT_EQ(third.NextLine(), "acquired");
    Start fourth(directory.path());
    EXPECT_EQ(fourth.NextLine(), "held answered");
    EXPECT_EQ(third.NextLine(), "raise");
    EXPECT_EQ(third.Quit(), 0);
}

const HandOverCase kHandOverCases[] = {
    {"FirstEndsInOrder", FirstEnds::InOrder},
    {"FirstIsKilled", FirstEnds::Killed},
};

INSTANTIATE_TEST_SUITE_P(Cases, HandOver, testing::ValuesIn(kHandOverCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes `bytes` over the file at `path` (made if missing), keeping its inode.
void Overwrite(const QString& path, const std::string& bytes) {
    std::ofstream(QFile::encodeName(path).toStdString(), std::ios::binary | std::ios::trunc)
        << bytes;
}

// A lock file that names no holder and whose lock no process holds, as it is left in the lock
// directory: by a start killed between making the file and writing its holder into it (empty),
// by one killed while writing, or by anything else. A start takes it over and runs, and the
// lock it makes turns the next start away as any lock does.
struct LeftLockCase {
    const char* name;
    std::function<void(const QString& lockPath)> leave;
};

void PrintTo(const LeftLockCase& c, std::ostream* os) { *os << c.name; }

class LeftLock : public testing::TestWithParam<LeftLockCase> {};

TEST_P(LeftLock, IsTakenOverAndTheNewLockHolds) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const SingleInstanceGuard files(SingleInstanceGuard::kName, directory.path());
    GetParam().leave(files.LockPath());

    Start first(directory.path());
    ASSERT_EQ(first.NextLine(), "acquired");
    Start second(directory.path());
    EXPECT_EQ(second.NextLine(), "held answered");
    EXPECT_EQ(first.NextLine(), "raise");
    EXPECT_EQ(first.Quit(), 0);
    EXPECT_FALSE(QFileInfo::exists(files.LockPath()));
}

// Sets the file's modification time `age` into the past, as for a file made then.
void MadeAgo(const QString& path, std::chrono::seconds age) {
    const timespec then{::time(nullptr) - static_cast<time_t>(age.count()), 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

const LeftLockCase kLeftLockCases[] = {
    {"EmptyFromAnEarlierRun",
     [](const QString& lock) {
         Overwrite(lock, "");
         MadeAgo(lock, std::chrono::hours(1));
     }},
    // As a start that is making its lock leaves it for a moment: taken once that moment is over.
    {"EmptyJustNow", [](const QString& lock) { Overwrite(lock, ""); }},
    {"EmptyWithATimeAhead",
     [](const QString& lock) {
         Overwrite(lock, "");
         MadeAgo(lock, -std::chrono::hours(1));
     }},
    {"HolderCutShortBeforeItsFirstLineEnded", [](const QString& lock) { Overwrite(lock, "4"); }},
    {"NoNumberWhereTheHoldersProcessGoes",
     [](const QString& lock) { Overwrite(lock, "quorvex\nquorvex\nhost\n"); }},
    {"BinaryGarbage",
     [](const QString& lock) { Overwrite(lock, std::string("\0\xff\xfe\n\0\n\x7f", 7)); }},
    // Reading it, as QLockFile does to learn the holder, would wait for a writer for ever.
    {"Fifo",
     [](const QString& lock) {
         ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
     }},
    {"DanglingLink",
     [](const QString& lock) { ASSERT_TRUE(QFile::link(lock + QStringLiteral(".gone"), lock)); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, LeftLock, testing::ValuesIn(kLeftLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What makes a lock the holder's is that it holds the file's flock(): a holder whose file was
// emptied or written over since is still respected.
class LostRecord : public testing::TestWithParam<const char*> {};

TEST_P(LostRecord, OfALiveHolderStillTurnsTheNextStartAway) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const SingleInstanceGuard files(SingleInstanceGuard::kName, directory.path());
    Start first(directory.path());
    ASSERT_EQ(first.NextLine(), "acquired");
    Overwrite(files.LockPath(), GetParam());

    Start second(directory.path());
    EXPECT_EQ(second.NextLine(), "held answered");
    EXPECT_EQ(second.ExitCode(), 1);
    EXPECT_EQ(first.NextLine(), "raise");
    EXPECT_EQ(first.Quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LostRecord, testing::Values("", "garbage"), [](const auto& info) {
    return std::string(*info.param ? "WrittenOver" : "Emptied");
});

// A start that finds a lock file empty and not held, as a start making its lock leaves it for a
// moment between making the file and locking it, respects it once its maker holds it. The maker
// here asks for the lock as soon as the start has read the file, while the start looks at it.
TEST(SingleInstanceGuardProcesses, AnEmptyLockThatItsMakerLocksAMomentLaterIsRespected) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const SingleInstanceGuard files(SingleInstanceGuard::kName, directory.path());
    const QByteArray lockPath = QFile::encodeName(files.LockPath());
    const int maker = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(maker, 0);
    const int reads = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(reads, 0);
    ASSERT_GE(::inotify_add_watch(reads, lockPath.constData(), IN_CLOSE_NOWRITE), 0);

    Start start(directory.path());
    pollfd event{reads, POLLIN, 0};
    ASSERT_EQ(::poll(&event, 1, 10000), 1) << "the start never read the lock";
    ASSERT_EQ(::flock(maker, LOCK_EX), 0);  // once the start, looking, lets it go
    EXPECT_EQ(start.NextLine(), "held unanswered");
    EXPECT_EQ(start.ExitCode(), 1);
    ::close(reads);
    ::close(maker);
}

TEST(SingleInstanceGuardProcesses, AHolderThatCannotAnswerStillTurnsTheNextStartAway) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    Start first(directory.path());
    ASSERT_EQ(first.NextLine(), "acquired");
    ASSERT_EQ(::kill(first.Pid(), SIGSTOP), 0);

    Start second(directory.path());
    EXPECT_EQ(second.NextLine(), "held unanswered");
    EXPECT_EQ(second.ExitCode(), 1);

    ASSERT_EQ(::kill(first.Pid(), SIGCONT), 0);
    EXPECT_EQ(first.Quit(), 0);
}

TEST(SingleInstanceGuardProcesses, OfStartsAtTheSameMomentExactlyOneTakesTheGuard) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    std::vector<std::unique_ptr<Start>> starts;
    for (int i = 0; i < 4; ++i) starts.push_back(std::make_unique<Start>(directory.path()));
    int acquired = 0;
    for (auto& start : starts) {
        const std::string line = start->NextLine();
        SCOPED_TRACE(line);
        if (line == "acquired")
            ++acquired;
        else
            EXPECT_EQ(line.rfind("held ", 0), 0u);
    }
    EXPECT_EQ(acquired, 1);
}

}  // namespace
}  // namespace quorvex
