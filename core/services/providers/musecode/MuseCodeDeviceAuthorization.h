#pragma once
// The answer of Muse Code's device authorization: the code the client polls with, the code the
// user confirms, and the page where the user confirms it. Only a page on the sign-in host over
// https without user info is ever shown to the user.
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Json.h"

namespace tallimo {

struct MuseCodeDeviceAuthorization {
    std::string deviceCode;
    std::string userCode;
    std::string verificationURI;
    std::optional<std::string> verificationURIComplete;  // the page with the code filled in
    double expiresIn = 0;                                // seconds
    std::optional<double> interval;                      // seconds between polls

    bool operator==(const MuseCodeDeviceAuthorization&) const = default;

    /// The first of "verification_uri_complete" and "verification_uri" that parses as a URL with
    /// the scheme "https", exactly the sign-in host, and neither user name nor password; nothing
    /// when neither qualifies.
    std::optional<std::string> verificationURL() const;

    /// Throws JsonDecodeError when a required key is missing or a value has another type.
    static MuseCodeDeviceAuthorization fromJson(const JsonReader& reader);
    static MuseCodeDeviceAuthorization decode(std::string_view bytes);
};

}  // namespace tallimo
