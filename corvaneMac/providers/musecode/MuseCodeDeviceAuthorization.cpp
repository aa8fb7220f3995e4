/*
 * Reads a device authorization reply and picks the page the user may be sent to. decode parses the
 * bytes and fromJson copies the fields without judging the addresses; verificationURL checks them
 * when asked, so callers should take the page from there and not from the raw fields.
 */
#include "corvaneMac/providers/musecode/MuseCodeDeviceAuthorization.h"

#include <memory>

#include <curl/curl.h>

#include "corvaneMac/providers/ServiceEndpoints.h"

namespace tallimo {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// curl allocates the text, so it is copied and then released with curl_free. An absent part gives
// nullopt.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::string text(raw);
    curl_free(raw);
    return text;
}

// The page may be opened in the user's browser, so only the sign-in host itself qualifies: no
// other host, no plain http, no user info that could disguise the address.
bool isAcceptableVerificationPage(const std::string& text) {
    if (!text.starts_with("https://")) return false;
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    if (urlPart(url.get(), CURLUPART_SCHEME) != "https") return false;
    // The host must match exactly, so a subdomain fails, and an absent host compares unequal too.
    if (urlPart(url.get(), CURLUPART_HOST) != std::string(endpoints::kMuseCodeSignInHost)) return false;
    return !urlPart(url.get(), CURLUPART_USER) && !urlPart(url.get(), CURLUPART_PASSWORD);
}

}  // namespace

std::optional<std::string> MuseCodeDeviceAuthorization::verificationURL() const {
    // The complete address is preferred, but if it is absent or fails the check, the plain one
    // still gets its chance.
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
    authorization.interval = reader.optReal("interval");
    return authorization;
}

MuseCodeDeviceAuthorization MuseCodeDeviceAuthorization::decode(std::string_view bytes) {
    // Held in a local so that the parsed document outlives the reader working on it.
    const Json json = parseJson(bytes);
    return fromJson(JsonReader(json));
}

}  // namespace tallimo
