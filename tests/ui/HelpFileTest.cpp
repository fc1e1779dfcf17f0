// Where Help finds the read-me: the working directory's ReadMe.txt first, else the copy that
// ships with the program, here the build tree's copy beside the program scripts/run.sh starts.
// tests/install_test.sh checks the same lookup against an install to a temporary prefix.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <filesystem>

#include "tests/support/TempDir.h"
#include "ui/HelpFile.h"

namespace quorvex {
namespace {

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct HelpCase {
    const char* name;
    enum { Nothing, ReadMeFile, ReadMeDirectory } inWorkingDir;
    enum { FromWorkingDir, Shipped } expected;
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class HelpFile : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpFile, WorkingDirectoryFirstThenTheCopyBesideTheProgram) {
    const HelpCase& c = GetParam();
    test::TempDir work;
    if (c.inWorkingDir == HelpCase::ReadMeFile) work.Write("ReadMe.txt", "the working dir's");
    if (c.inWorkingDir == HelpCase::ReadMeDirectory)
        std::filesystem::create_directory(work / "ReadMe.txt");
    const QString programDir = QFileInfo(QStringLiteral(QUORVEX_BINARY)).absolutePath();

    const QString found = HelpFileFor(QString::fromStdString(work.Path().string()), programDir);

    if (c.expected == HelpCase::FromWorkingDir) {
        EXPECT_EQ(found, QString::fromStdString((work / "ReadMe.txt").string()));
    } else {
        EXPECT_TRUE(QFileInfo(found).isFile()) << found.toStdString();
        EXPECT_EQ(Contents(found), Contents(QStringLiteral(QUORVEX_SOURCE_README)))
            << found.toStdString();
    }
}

const HelpCase kHelpCases[] = {
    {"ReadMeOfTheWorkingDirectoryComesFirst", HelpCase::ReadMeFile, HelpCase::FromWorkingDir},
    {"BuildTreeCopyWhenTheWorkingDirectoryHasNone", HelpCase::Nothing, HelpCase::Shipped},
    {"DirectoryNamedReadMeIsPassedOver", HelpCase::ReadMeDirectory, HelpCase::Shipped},
};

INSTANTIATE_TEST_SUITE_P(Cases, HelpFile, testing::ValuesIn(kHelpCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
