/*
 * Builds each kind of usage-service error and words it for the user. The factories fill only the
 * fields their kind uses and leave the rest zero or empty, so comparing all fields gives a sound
 * equality. The status rule calls these factories, which means a refused body is already capped
 * when it enters the error.
 */
#include "core/services/providers/UsageServiceError.h"

#include "core/platform/Localization.h"
#include "core/platform/Text.h"

namespace tallimo {

namespace {
constexpr std::size_t kBodyTextLimit = 240;
}

std::string cappedBodyText(std::string_view body) {
    // Checked before the cut, which counts characters, not bytes: 300 ASCII letters come back as
    // 240, and multi-byte text may exceed 240 bytes.
    if (!isValidUtf8(body)) return localized("Unknown server error");
    return prefixGraphemes(body, kBodyTextLimit);
}

UsageServiceError UsageServiceError::server(std::int64_t status, std::string text) {
    return UsageServiceError(Case::server, status, std::move(text));
}

UsageServiceError UsageServiceError::decoding(std::string detail) {
    return UsageServiceError(Case::decoding, 0, std::move(detail));
}

UsageServiceError UsageServiceError::invalidResponse() { return UsageServiceError(Case::invalidResponse, 0, {}); }

UsageServiceError UsageServiceError::unauthorized() { return UsageServiceError(Case::unauthorized, 0, {}); }

UsageStatusRule<UsageServiceError> UsageServiceError::statusRule() {
    // The two members not named here keep the rule's defaults, so a 404 becomes server(404, capped
    // body).
    return UsageStatusRule<UsageServiceError>{
        .invalidResponse = [] { return invalidResponse(); },
        .unauthorized = [] { return unauthorized(); },
        .server = [](int status, const std::string& body) { return server(status, cappedBodyText(body)); },
    };
}

std::string UsageServiceError::message() const {
    switch (case_) {
        case Case::server:
            // A 502 with the body "Bad gateway" reads "Request failed (502): Bad gateway" in
            // English; an empty body leaves nothing after the colon.
            return localizedFormat("Request failed (%lld): %@", {status_, text_});
        case Case::decoding:
            return localizedFormat(
                "The response format did not match the expected format (%@). Check the UsageService log in the "
                "system journal.",
                {text_});
        case Case::invalidResponse:
            return localized("The server returned data that could not be recognized.");
        case Case::unauthorized:
            // Only browser and device sign-ins raise this (key services have errors of their own), and
            // their tokens are renewed by signing in again, not typed into Settings.
            return localized(
                "The token is invalid or unauthorized. Choose Reconnect in the account's \u201C\u2026\u201D menu.");
    }
    // Each enumerator returns above; this covers a value outside them.
    return localized("The server returned data that could not be recognized.");
}

}  // namespace tallimo
