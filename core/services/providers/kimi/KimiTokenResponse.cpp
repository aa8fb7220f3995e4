/*
 * Turns the bytes of a token reply into optional fields, parsing the JSON first and then reading
 * the members by their snake-case names. The content is not judged: an error reply decodes as
 * normally as one with tokens, so callers must check which fields are set.
 */
#include "core/services/providers/kimi/KimiTokenResponse.h"

namespace tallimo {

KimiTokenResponse KimiTokenResponse::fromJson(const JsonReader& reader) {
    if (!reader.isObject()) reader.fail("Expected an object");
    KimiTokenResponse response;
    response.accessToken = reader.optString("access_token");
    response.refreshToken = reader.optString("refresh_token");
    response.tokenType = reader.optString("token_type");
    response.expiresIn = reader.optReal("expires_in");
    response.scope = reader.optString("scope");
    response.error = reader.optString("error");
    response.errorDescription = reader.optString("error_description");
    return response;
}

KimiTokenResponse KimiTokenResponse::decode(std::string_view bytes) {
    const Json json = parseJson(bytes);
    return fromJson(JsonReader(json));
}

}  // namespace tallimo
