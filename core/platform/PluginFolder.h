#pragma once
// Where the program's own plug-ins (the widget extension, the receipt sounds) are looked for. An
// installed program finds them in <bindir>/../lib/tallimo, worked out from the running program
// itself, so an install into any prefix works; a build folder keeps them beside the program. A
// folder fixed when the program was configured (TALLIMO_PLUGIN_FOLDER_OVERRIDE) replaces both.
#include <filesystem>
#include <string_view>
#include <vector>

namespace tallimo {

/// The running program's file (the kernel's /proc/self/exe), or empty when it cannot be read.
std::filesystem::path runningProgram();

/// The plug-in folder of the program at `program`: the library folder configured at build time
/// (<prefix>/lib/tallimo), reached from the program's folder, so the prefix itself can be any.
std::filesystem::path pluginFolder(const std::filesystem::path& program);

/// The folder fixed at configure time, or empty (the usual case).
std::filesystem::path configuredPluginFolder();

/// Where the plug-in `fileName` is looked for, in order: only in `overrideFolder` when one is set;
/// otherwise in the program's plug-in folder, then in the program's own folder.
std::vector<std::filesystem::path> pluginCandidates(
    std::string_view fileName, const std::filesystem::path& program = runningProgram(),
    const std::filesystem::path& overrideFolder = configuredPluginFolder());

}  // namespace tallimo
