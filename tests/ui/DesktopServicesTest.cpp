// Desktop services: the seam the windows use, and what the default one hands to Qt's
// QDesktopServices (observed through its URL handlers, so no program is started).
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "probe/IcmpSocket.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/ui/RecordingDesktopServices.h"
#include "ui/DefaultDesktopServices.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// Takes the place of the desktop's programs for the schemes it is registered for.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // Q_INVOKABLE lets QDesktopServices call this slot by the name "Open" given to setUrlHandler;
    // each URL is appended in call order, so a test can check both how many calls came and what
    // the first one carried.
    Q_INVOKABLE void Open(const QUrl& url) { urls.push_back(url); }
    std::vector<QUrl> urls;
};

// The test expects a living RecordingDesktopServices to become Current() and its destruction to
// bring back the default. It also expects SetCurrent(nullptr) to return the one that was set, and
// to bring back the default while that fake still exists.
TEST(DesktopServices, TheDesktopsOwnAreInUseUnlessOthersAreSet) {
    EXPECT_NE(dynamic_cast<DefaultDesktopServices*>(&DesktopServices::Current()), nullptr);
    {
        test::RecordingDesktopServices fake;
        EXPECT_EQ(&DesktopServices::Current(), &fake);
        DesktopServices::Current().OpenUrl(QUrl(QStringLiteral("mailto:a@b.test")));
        EXPECT_EQ(fake.urls.size(), 1u);
    }
    EXPECT_NE(dynamic_cast<DefaultDesktopServices*>(&DesktopServices::Current()), nullptr);

    test::RecordingDesktopServices fake;
    EXPECT_EQ(DesktopServices::SetCurrent(nullptr), &fake);
    EXPECT_NE(dynamic_cast<DefaultDesktopServices*>(&DesktopServices::Current()), nullptr);
}

// expectedUrl is a function rather than a string because it must read QDir::currentPath() when the
// case runs, after SetUp has moved into the temporary directory.
struct DefaultCase {
    const char* name;
    std::function<bool(DesktopServices&)> call;
    std::function<QString()> expectedUrl;  // fully encoded
};

// GoogleTest prints a parameter with this, so a failure names the case instead of dumping the
// struct's bytes.
void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class DefaultServices : public testing::TestWithParam<DefaultCase> {
protected:
    // The working directory becomes the temporary one so relative names resolve inside it. The
    // recorder handles both schemes, so QDesktopServices hands it the URL and starts no program.
    void SetUp() override {
        ASSERT_TRUE(workingDirectory.isValid());
        previousDirectory = QDir::currentPath();
        QDir::setCurrent(workingDirectory.path());
        for (const char* scheme : {"file", "mailto"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &recorder, "Open");
    }
    // Handlers are unset here, while the recorder member is still alive, and the earlier working
    // directory comes back for the tests that follow.
    void TearDown() override {
        for (const char* scheme : {"file", "mailto"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        QDir::setCurrent(previousDirectory);
    }

    QTemporaryDir workingDirectory;
    QString previousDirectory;
    UrlRecorder recorder;
};

// Exactly one URL must reach Qt per call. It is compared fully encoded, so a space becomes %20 and
// each non-ASCII byte is percent-encoded.
TEST_P(DefaultServices, HandsQtTheFileOrAddressAsAUrl) {
    const auto& c = GetParam();
    DefaultDesktopServices services;
    EXPECT_TRUE(c.call(services));
    ASSERT_EQ(recorder.urls.size(), 1u);
    EXPECT_EQ(recorder.urls[0].toString(QUrl::FullyEncoded), c.expectedUrl());
}

const DefaultCase kDefaultCases[] = {
    {"ReadMeOfTheWorkingDirectory",
     [](DesktopServices& s) { return s.OpenFile(QStringLiteral("ReadMe.txt")); },
     [] {
         return QStringLiteral("file://") + QDir::currentPath() + QStringLiteral("/ReadMe.txt");
     }},
    {"RelativePathBelowTheWorkingDirectory",
     [](DesktopServices& s) { return s.OpenFile(QStringLiteral("doc/ReadMe.txt")); },
     [] {
         return QStringLiteral("file://") + QDir::currentPath() + QStringLiteral("/doc/ReadMe.txt");
     }},
    {"AbsolutePath",
     [](DesktopServices& s) {
         return s.OpenFile(QStringLiteral("/usr/share/doc/quorvex/ReadMe.txt"));
     },
     [] { return QStringLiteral("file:///usr/share/doc/quorvex/ReadMe.txt"); }},
    {"SpaceAndChineseInTheName",
     [](DesktopServices& s) { return s.OpenFile(QStringLiteral("/opt/说明 ReadMe.txt")); },
     [] { return QStringLiteral("file:///opt/%E8%AF%B4%E6%98%8E%20ReadMe.txt"); }},
    {"MailtoAddress",
     [](DesktopServices& s) { return s.OpenUrl(QUrl(QStringLiteral("mailto:mail@quorvex.test"))); },
     [] { return QStringLiteral("mailto:mail@quorvex.test"); }},
};

// The case name becomes the test's suffix, so each name must hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultServices, testing::ValuesIn(kDefaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the platform has no service of its own (offscreen here), xdg-open from PATH is started;
// whatever it starts sees none of this process's ICMP sockets. A socket opened the ordinary way
// (inherited across exec) shows that the check would see one.
TEST(DefaultServicesViewer, InheritsNoIcmpSocket) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    test::TempDir bin;
    // The script writes its fd listing first and its argument last, both beside itself through $0.
    // Once "xdg-open.url" exists, the listing is complete.
    bin.Write("xdg-open", "#!/bin/sh\nls -l /proc/$$/fd > \"$0.fds\"\necho \"$1\" > \"$0.url\"\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms(0755));
    const QByteArray path = qgetenv("PATH");
    // Prepending puts this script ahead of any xdg-open installed on the system.
    qputenv("PATH", QByteArray(bin.Path().c_str()) + ":" + path);

    const UniqueFd icmp = OpenIcmpSocket(IcmpSocketKind::Raw);
    // This socket is opened without SOCK_CLOEXEC, so it survives exec. The first run must
    // therefore see exactly one socket, and the ICMP socket must not be it.
    const int inheritable = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Keeps every "socket:" entry of the listing, from that word to the end of its line.
    const auto sockets = [](const std::string& fds) {
        std::vector<std::string> found;
        for (std::size_t at = fds.find("socket:"); at != std::string::npos;
             at = fds.find("socket:", at + 1))
            found.push_back(fds.substr(at, fds.find('\n', at) - at));
        return found;
    };
    const auto viewerSees = [&](const QString& file) {
        // Removing both outputs first makes WaitUntil wait for this run's files rather than the
        // previous run's.
        std::filesystem::remove(bin / "xdg-open.fds");
        std::filesystem::remove(bin / "xdg-open.url");
        EXPECT_TRUE(DefaultDesktopServices().OpenFile(file));
        EXPECT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(bin / "xdg-open.url"); },
                                    5s));
        return sockets(bin.Read("xdg-open.fds"));
    };

    EXPECT_EQ(viewerSees(QStringLiteral("/tmp/ReadMe.txt")).size(), 1u)
        << "the check does not see an inheritable socket";
    EXPECT_EQ(bin.Read("xdg-open.url"), "file:///tmp/ReadMe.txt\n");
    ::close(inheritable);
    EXPECT_EQ(viewerSees(QStringLiteral("/tmp/ReadMe.txt")), std::vector<std::string>{});
    qputenv("PATH", path);
    // This confirms the ICMP socket really was open during both runs, so its absence from the
    // listings means something.
    EXPECT_TRUE(icmp);
}

// Given the user's environment, the viewer starts with it, not with this process's, whose home
// and XDG directories the window hides from its libraries where it holds raw sockets.
TEST(DefaultServicesViewer, StartsWithTheEnvironmentItIsGiven) {
    test::TempDir bin;
    // The script writes to ".new" and renames it to ".seen", so the existence check never finds a
    // half-written file.
    bin.Write("xdg-open",
              "#!/bin/sh\n"
              "echo \"$HOME $XDG_CONFIG_HOME $1\" > \"$0.new\"\n"
              "mv \"$0.new\" \"$0.seen\"\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms(0755));
    const QByteArray path = qgetenv("PATH");
    const QByteArray home = qgetenv("HOME");
    qputenv("PATH", QByteArray(bin.Path().c_str()) + ":" + path);
    // This process's HOME is made different from the given one, so the expected line can only come
    // from the environment handed to DefaultDesktopServices.
    qputenv("HOME", "/nonexistent");
    // The user environment starts from this process's, keeping the changed PATH so the script is
    // found, then overrides HOME and XDG_CONFIG_HOME.
    QProcessEnvironment user = QProcessEnvironment::systemEnvironment();
    user.insert(QStringLiteral("HOME"), QStringLiteral("/home/user"));
    user.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/home/user/settings"));

    EXPECT_TRUE(
        DefaultDesktopServices(user).OpenUrl(QUrl(QStringLiteral("mailto:mail@quorvex.test"))));
    EXPECT_TRUE(
        test::WaitUntil([&] { return std::filesystem::exists(bin / "xdg-open.seen"); }, 5s));
    EXPECT_EQ(bin.Read("xdg-open.seen"),
              "/home/user /home/user/settings mailto:mail@quorvex.test\n");
    qputenv("PATH", path);
    qputenv("HOME", home);
}

}  // namespace
}  // namespace quorvex

#include "DesktopServicesTest.moc"
