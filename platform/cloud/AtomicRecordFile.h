#pragma once
// Replaces one record file of this computer's writer folder atomically: a hidden temporary file
// beside it (the folder scan skips dot names), fsync, rename, fsync of the folder.
#include <filesystem>
#include <string_view>

namespace tallimo {

/// Throws std::system_error.
void writeRecordFileAtomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace tallimo
