#pragma once
// The reply of the Kimi device authorization endpoint: the codes of one device sign-in and the
// address the user opens to approve it.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Json.h"

namespace tallimo {

struct KimiDeviceAuthorization {
    std::string deviceCode;
    std::string userCode;  // the code the user confirms in the browser
    std::optional<std::string> verificationURI;
    std::optional<std::string> verificationURIComplete;  // already carries the user code
    double expiresIn = 0;                                // seconds
    double interval = 0;                                 // seconds the service asks us to wait between polls

    /// The identity of an authorization is its device code.
    const std::string& id() const { return deviceCode; }

    /// The address to open: the complete address when it is a usable web address, else the plain
    /// one, else nothing. Only http and https addresses count: the text comes from the network and
    /// is handed to the desktop's URL handler, which would also start other schemes' programs.
    std::optional<std::string> verificationURL() const;
    /// True when `address` may be opened for the user: https on Kimi's own site (the sign-in
    /// domain or a host under it), without user info. Only such a page is handed to the browser.
    static bool isSignInServicePage(std::string_view address);

    bool operator==(const KimiDeviceAuthorization&) const = default;

    /// Throws JsonDecodeError when a required member is missing or a member has another type.
    static KimiDeviceAuthorization fromJson(const JsonReader& reader);
    static KimiDeviceAuthorization decode(std::string_view bytes);
};

/// True when `text` is a whole absolute http or https address with a host, made only of characters
/// that may stand in a URL (no white space, controls or non-ASCII; "%" followed by two hex digits).
bool isWebAddress(std::string_view text);

}  // namespace tallimo
