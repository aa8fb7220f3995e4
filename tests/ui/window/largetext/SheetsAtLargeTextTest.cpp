// The small screen's sheets and main window again, with the desktop's text at 150 %.
#define TALLIMO_SCREEN_DPI 144
#include "tests/ui/window/smallscreen/SheetsOnASmallScreenTest.cpp"
