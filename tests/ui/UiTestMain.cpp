// The UI tests' main: the private resolver setup, then the QApplication the widgets need, on
// Qt's offscreen platform unless the environment names another.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/PrivateResolver.h"

int main(int argc, char** argv) {
    // First, while this is the only thread: the lookup tests' own resolver configuration, which
    // the programs these tests start inherit too (tests/support/PrivateResolver.h).
    quorvex::test::EnterPrivateResolver();
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
