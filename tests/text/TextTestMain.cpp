// The terminal view's tests' main, on QtCore alone: a QCoreApplication for the translator, and a
// UTF-8 character type whatever locale the run was started in (CharsetOfLocale reads it).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <clocale>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
