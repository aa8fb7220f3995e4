#pragma once
// Access tokens and hosts for the Cursor tests: unsigned JSON Web Tokens with the payload a case needs.
#include <string>

#include "core/platform/Crypto.h"
#include "core/platform/Json.h"

namespace tallimo::testing {

inline constexpr const char* kCursorTestWeb = "https://cursor.test";
inline constexpr const char* kCursorTestApi = "https://api.cursor.test";

/// "header.payload.signature" with `payload` as the base64url middle piece.
inline std::string cursorToken(const Json& payload) {
    return base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + base64UrlEncode(compactJson(payload)) + ".sig";
}

/// A token of the user "user_1" ("auth0|user_1") expiring at 1970 + `exp` seconds.
inline std::string cursorUserToken(double exp = 1800000000, const std::string& subject = "auth0|user_1") {
    return cursorToken(Json{{"sub", subject}, {"exp", exp}});
}

}  // namespace tallimo::testing
