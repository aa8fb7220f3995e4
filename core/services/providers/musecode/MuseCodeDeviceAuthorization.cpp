/*
 * Decodes the device authorization answer and picks the page the user may be sent to. Decoding
 * checks only presence and type, so empty codes, unusable times or a refused page still give an
 * object, and the caller has to check those before using it.
 */
#include "core/services/providers/musecode/MuseCodeDeviceAuthorization.h"

#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/VerificationPage.h"

namespace tallimo {

namespace {

// The page may be opened in the user's browser, so only the sign-in host itself qualifies.
bool isAcceptableVerificationPage(const std::string& text) {
    return isVerificationPageOn(text, endpoints::kMuseCodeSignInHost);
}

}  // namespace

std::optional<std::string> MuseCodeDeviceAuthorization::verificationURL() const {
    // A completed page that is present but refused does not end the search: the plain page below
    // is still tried.
    if (verificationURIComplete && isAcceptableVerificationPage(*verificationURIComplete)) {
        return verificationURIComplete;
    }
    if (isAcceptableVerificationPage(verificationURI)) return verificationURI;
    return std::nullopt;
}

MuseCodeDeviceAuthorization MuseCodeDeviceAuthorization::fromJson(const JsonReader& reader) {
    MuseCodeDeviceAuthorization authorization;
    authorization.deviceCode = reader.string("device_code");
    authorization.userCode = reader.string("user_code");
    authorization.verificationURI = reader.string("verification_uri");
    authorization.verificationURIComplete = reader.optString("verification_uri_complete");
    authorization.expiresIn = reader.real("expires_in");
    // Stays empty when the answer names no interval; the poller then uses its own minimum.
    authorization.interval = reader.optReal("interval");
    return authorization;
}

MuseCodeDeviceAuthorization MuseCodeDeviceAuthorization::decode(std::string_view bytes) {
    const Json json = parseJson(bytes);
    return fromJson(JsonReader(json));
}

}  // namespace tallimo
