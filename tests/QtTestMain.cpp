// The main of every Qt test program: GoogleTest's on the thread marked as the GUI thread, then Qt's
// D-Bus thread ends before exit (tests/support/QtBusShutdown.h says why).
#include <gmock/gmock.h>

#include "core/platform/Preferences.h"
#include "tests/support/QtBusShutdown.h"

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    // Qt's thread: a preferences statement run on it fails the program. The tests set up their files
    // from this thread; the application opens its own elsewhere, and a debug build of it ends on an
    // open on its GUI thread.
    tallimo::markGuiThread(true, false);
    const int result = RUN_ALL_TESTS();
    tallimo::testing::endQtBusThread();
    return result;
}
