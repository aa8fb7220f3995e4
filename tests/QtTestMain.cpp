// The main of every Qt test program: GoogleTest's, then Qt's D-Bus thread ends before exit
// (tests/support/QtBusShutdown.h says why).
#include <gmock/gmock.h>

#include "tests/support/QtBusShutdown.h"

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    tallimo::testing::endQtBusThread();
    return result;
}
