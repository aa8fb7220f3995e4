/*
 * Maps each platform to its names and to the command rows shown for it. The rows pair a line from
 * the service constants with an English note, and the same line can appear in more than one list.
 */
#include "core/app/presentation/TokensTrackerCommands.h"

#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

using namespace endpoints;

std::string_view rawValue(TokensPlatform platform) {
    switch (platform) {
        case TokensPlatform::macOS:
            return "macOS";
        case TokensPlatform::linuxOS:
            return "linux";
        case TokensPlatform::windows:
            return "windows";
    }
    // Reached only by a value outside the enum, since each platform returns above.
    return {};
}

// Searches kAllTokensPlatforms for an exact match of rawValue, so a new platform must be added to
// that array to be found. Case counts: "Linux" gives nothing.
std::optional<TokensPlatform> tokensPlatformFromRaw(std::string_view raw) {
    for (const auto platform : kAllTokensPlatforms) {
        if (rawValue(platform) == raw) return platform;
    }
    return std::nullopt;
}

// Display text only: "Linux" and "Windows" differ from the raw values and do not parse back.
std::string_view title(TokensPlatform platform) {
    switch (platform) {
        case TokensPlatform::macOS:
            return "macOS";
        case TokensPlatform::linuxOS:
            return "Linux";
        case TokensPlatform::windows:
            return "Windows";
    }
    return {};
}

// The rows stand in the order of the steps, so keep signing in after installing. Windows has two
// rows, without an install or a background one.
std::vector<TokensCommand> TokensTrackerCommands::setup(TokensPlatform platform) {
    switch (platform) {
        case TokensPlatform::macOS:
            return {{kTokenTrackerHomebrewInstall, "Install"},
                    {kTokenTrackerLogin, "Sign in with GitHub"},
                    {kTokenTrackerHomebrewService, "Keep it running in the background"}};
        case TokensPlatform::linuxOS:
            return {{kTokenTrackerLinuxInstall, "Install"},
                    {kTokenTrackerLogin, "Sign in with GitHub"},
                    {kTokenTrackerServe, "Keep it running in the background"}};
        case TokensPlatform::windows:
            return {{kTokenTrackerBunxLogin, "Sign in with GitHub"}, {kTokenTrackerBunxSubmit, "Send your usage"}};
    }
    return {};
}

std::vector<TokensCommand> TokensTrackerCommands::automatic(TokensPlatform platform) {
    switch (platform) {
        case TokensPlatform::macOS:
            return {{kTokenTrackerHomebrewService, "Keep it running in the background"}};
        case TokensPlatform::linuxOS:
            // The same line as the last row of setup under another note; as TokensCommand compares
            // only the lines, the two rows count as equal.
            return {{kTokenTrackerServe, "Keep it running; a systemd unit restarts it after a reboot"}};
        case TokensPlatform::windows:
            return {{kTokenTrackerBunxSubmit, "Run this on a schedule with Task Scheduler"}};
    }
    return {};
}

std::vector<TokensCommand> TokensTrackerCommands::manual(TokensPlatform platform) {
    // Only Windows is singled out; a newly added platform would get the two rows below.
    if (platform == TokensPlatform::windows) return {{kTokenTrackerBunxSubmit, "Send your usage"}};
    return {{kTokenTrackerSubmit, "Send your usage"}, {kTokenTrackerStatus, "See what has been sent"}};
}

}  // namespace tallimo
