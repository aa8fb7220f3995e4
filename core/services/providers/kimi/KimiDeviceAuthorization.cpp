/*
 * Reads the device authorization reply and picks the address the user should open. Decoding checks
 * presence and type alone, so a bad address does not fail it; addresses are judged later, when
 * verificationURL runs them through isWebAddress. Whether the chosen page belongs to the sign-in
 * service is a separate question, answered by isSignInServicePage.
 */
#include "core/services/providers/kimi/KimiDeviceAuthorization.h"

#include <cctype>

#include "core/platform/UrlText.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/VerificationPage.h"

namespace tallimo {

namespace {

// RFC 3986 unreserved, reserved and "%" characters.
bool isURLCharacter(char c) {
    // The cast matters: passing a negative char to isalnum is undefined behaviour, and bytes above
    // 0x7F are negative where char is signed.
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    return allowed.find(c) != std::string_view::npos;
}

// Lowers the case of `text` alone, so `prefix` must be given in lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool isWebAddress(std::string_view text) {
    std::size_t rest = 0;
    if (startsWithIgnoringCase(text, "https://")) {
        rest = 8;
    } else if (startsWithIgnoringCase(text, "http://")) {
        rest = 7;
    } else {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!isURLCharacter(c)) return false;
        // Both digits must lie inside the text: "%2F" passes, while a text ending in "%2" is
        // refused before anything is read past its end.
        if (c == '%' && (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))) return false;
    }
    // The search starts behind the scheme, whose own slashes would otherwise end the authority at
    // once.
    const std::size_t authorityEnd = text.find_first_of("/?#", rest);
    const std::string_view authority =
        text.substr(rest, authorityEnd == std::string_view::npos ? text.npos : authorityEnd - rest);
    // A host must remain after any user information and before any port.
    const std::size_t at = authority.rfind('@');
    const std::string_view hostAndPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !hostAndPort.empty() && hostAndPort.front() != ':';
}

// Falls back to the plain address when the complete one is absent, empty or unusable. The host is
// not compared with the service's domain here.
std::optional<std::string> KimiDeviceAuthorization::verificationURL() const {
    if (verificationURIComplete && !verificationURIComplete->empty() && isWebAddress(*verificationURIComplete)) {
        return verificationURIComplete;
    }
    if (verificationURI && !verificationURI->empty() && isWebAddress(*verificationURI)) return verificationURI;
    return std::nullopt;
}

bool KimiDeviceAuthorization::isSignInServicePage(std::string_view address) {
    return isVerificationPageOn(address, endpoints::kKimiSignInDomain, VerificationHostMatch::orSubdomain);
}

KimiDeviceAuthorization KimiDeviceAuthorization::fromJson(const JsonReader& reader) {
    KimiDeviceAuthorization authorization;
    authorization.deviceCode = reader.string("device_code");
    authorization.userCode = reader.string("user_code");
    authorization.verificationURI = reader.optString("verification_uri");
    authorization.verificationURIComplete = reader.optString("verification_uri_complete");
    // Lifetime and interval are required members, but their range is not checked;
    // pollForCredentials replaces values it cannot use.
    authorization.expiresIn = reader.real("expires_in");
    authorization.interval = reader.real("interval");
    return authorization;
}

KimiDeviceAuthorization KimiDeviceAuthorization::decode(std::string_view bytes) {
    const Json json = parseJson(bytes);
    return fromJson(JsonReader(json));
}

}  // namespace tallimo
