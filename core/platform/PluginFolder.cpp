/*
 * Builds the paths at which a plug-in is tried from the program's path and two build settings,
 * without checking that a file is there.
 */
#include "core/platform/PluginFolder.h"

// Both set by the build (CMakeLists.txt) from the configured install folders.
#ifndef TALLIMO_PLUGIN_FOLDER_FROM_BINDIR
#define TALLIMO_PLUGIN_FOLDER_FROM_BINDIR "../lib/tallimo"
#endif
#ifndef TALLIMO_PLUGIN_FOLDER_OVERRIDE
#define TALLIMO_PLUGIN_FOLDER_OVERRIDE ""
#endif

namespace tallimo {

std::filesystem::path runningProgram() {
    std::error_code error;
    // With an error_code given, a failed read is reported there instead of thrown.
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program;
}

std::filesystem::path pluginFolder(const std::filesystem::path& program) {
    // Normalised as text: with the default folder, /usr/bin/app gives /usr/lib/tallimo.
    return (program.parent_path() / TALLIMO_PLUGIN_FOLDER_FROM_BINDIR).lexically_normal();
}

std::filesystem::path configuredPluginFolder() { return TALLIMO_PLUGIN_FOLDER_OVERRIDE; }

std::vector<std::filesystem::path> pluginCandidates(std::string_view fileName, const std::filesystem::path& program,
                                                    const std::filesystem::path& overrideFolder) {
    if (!overrideFolder.empty()) return {overrideFolder / fileName};
    // An empty program path would give candidates relative to the working directory.
    if (program.empty()) return {};
    return {pluginFolder(program) / fileName, program.parent_path() / fileName};
}

}  // namespace tallimo
