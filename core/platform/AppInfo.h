#pragma once
// Values the build fixes for the application (bundle identifier, version, update key).
#include <string>

namespace tallimo {

struct AppInfo {
    /// "org.pelmark.tallimo" unless the build sets another.
    static std::string bundleIdentifier();
    /// The short version string, for example "0.1.0".
    static std::string version();
    /// The build number the package was made with (-DTALLIMO_BUILD_NUMBER=…); empty when none.
    static std::string build();
    /// "Tallimo/" + version(): the user agent of every request.
    static std::string userAgent();
    /// Base64 Ed25519 public key of the update feed; empty turns the updater off.
    static std::string updatePublicKey();
    /// Address of the signed update feed; empty when none is configured.
    static std::string updateFeedURL();
};

}  // namespace tallimo
