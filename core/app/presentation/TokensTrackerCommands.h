#pragma once
// The command lines the tokens page shows for setting up the outside usage tracker, per platform:
// the set-up list, the command that keeps it sending in the background and the ones that send now.
// The lines themselves live with the service constants.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallimo {

// "linux" is a predefined macro for some tools, hence linuxOS.
enum class TokensPlatform { macOS, linuxOS, windows };
inline constexpr std::array<TokensPlatform, 3> kAllTokensPlatforms = {TokensPlatform::macOS, TokensPlatform::linuxOS,
                                                                      TokensPlatform::windows};
/// "macOS", "linux", "windows".
std::string_view rawValue(TokensPlatform platform);
std::optional<TokensPlatform> tokensPlatformFromRaw(std::string_view raw);
/// "macOS", "Linux", "Windows" (not localised).
std::string_view title(TokensPlatform platform);

struct TokensCommand {
    std::string command;
    /// English text (the string table's key) of the explanation above the command.
    std::string note;
    /// Two commands are the same row when their lines are equal.
    bool operator==(const TokensCommand& other) const { return command == other.command; }
};

struct TokensTrackerCommands {
    TokensTrackerCommands() = delete;
    static std::vector<TokensCommand> setup(TokensPlatform platform);
    static std::vector<TokensCommand> automatic(TokensPlatform platform);
    static std::vector<TokensCommand> manual(TokensPlatform platform);
};

}  // namespace tallimo
