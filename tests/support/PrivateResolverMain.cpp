// The main of test executables whose tests resolve names through a NameServer: the private
// resolver setup first, while this is the only thread (see PrivateResolver.h), then the tests.
#include <gtest/gtest.h>

#include "tests/support/PrivateResolver.h"

int main(int argc, char** argv) {
    quorvex::test::EnterPrivateResolver();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
