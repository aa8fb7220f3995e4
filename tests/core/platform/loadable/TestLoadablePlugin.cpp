// A plug-in for the loader's tests. It tells which build it is, and its constructor leaves a marker
// file named after the build in the folder $TALLIMO_TEST_MARKER_DIR, so a test sees whether any of
// a file's code ran.
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef TEST_PLUGIN_NAME
#define TEST_PLUGIN_NAME "unnamed"
#endif

namespace {

__attribute__((constructor)) void leaveMarker() {
    const char* folder = std::getenv("TALLIMO_TEST_MARKER_DIR");
    if (!folder) return;
    const std::string path = std::string(folder) + "/" + TEST_PLUGIN_NAME;
    if (FILE* marker = std::fopen(path.c_str(), "w")) std::fclose(marker);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const char* tallimo_test_plugin_name() { return TEST_PLUGIN_NAME; }
