/*
 * Builds the GLM quota errors, tells the request guard which error each kind of HTTP failure
 * becomes, and words each one for the user.
 */
#include "core/services/providers/glm/GLMUsageError.h"

#include "core/platform/Localization.h"

namespace tallimo {

// Use this for server errors, since it is what records the status that message() prints.
GLMUsageError GLMUsageError::server(std::int64_t status) {
    GLMUsageError error(Case::server);
    error.status_ = status;
    return error;
}

UsageStatusRule<GLMUsageError> GLMUsageError::statusRule() {
    return {
        .invalidResponse = [] { return GLMUsageError(Case::invalidResponse); },
        .unauthorized = [] { return GLMUsageError(Case::unauthorized); },
        .server = [](int status, const std::string&) { return server(status); },
        .accepts = [](int status) { return status == 200; },
    };
}

std::string GLMUsageError::message() const {
    switch (case_) {
        case Case::server:
            return localizedFormat("GLM quota request failed (HTTP %lld). Try again later.", {status_});
        case Case::invalidKey:
            return localized("Enter a valid GLM API key.");
        case Case::unauthorized:
            return localized("GLM could not verify this API key. Check the key and selected region.");
        case Case::unavailable:
            return localized("No personal GLM Coding Plan quota is available for this key and region.");
        case Case::invalidResponse:
            return localized("GLM returned an unreadable quota response. Try again later.");
    }
    return {};
}

}  // namespace tallimo
