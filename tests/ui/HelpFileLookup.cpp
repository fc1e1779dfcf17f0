// Prints the read-me Help would open for a working directory and a program directory, so
// tests/install_test.sh can point the lookup at an installed layout:
//   help_file_lookup WORKING_DIR PROGRAM_DIR
#include <cstdio>

#include "ui/HelpFile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: help_file_lookup WORKING_DIR PROGRAM_DIR\n");
        return 2;
    }
    const QString found =
        quorvex::HelpFileFor(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    std::printf("%s\n", found.toLocal8Bit().constData());
    return 0;
}
