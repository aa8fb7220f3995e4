#pragma once
// How the answer of a usage request that was not a rate limit becomes either a body to decode or a
// typed failure. Every service supplies the errors of its own enumeration; the rule itself is shared:
//
//   1. not an HTTP answer                   -> invalidResponse()
//   2. a status in unauthorizedStatuses     -> unauthorized()        (401 and 403 by default)
//   3. a status that accepts() refuses      -> server(status, body)  (accepts 200...299 by default)
//   4. otherwise the body belongs to the caller.
//
// Rate limits (429, 503 with Retry-After) never get here: UsageRequestGuard::send turns them into
// UsageRequestCooldownError first. A service with a special case (say, a 403 whose body names a
// reason) handles it before calling apply(); a factory may also log before it returns its error.
//
// Example, for a service whose server error carries only the status:
//
//   const UsageStatusRule<GLMUsageError> rule{
//       .invalidResponse = [] { return GLMUsageError(GLMUsageError::Case::invalidResponse); },
//       .unauthorized = [] { return GLMUsageError(GLMUsageError::Case::unauthorized); },
//       .server = [](int status, const std::string&) { return GLMUsageError::server(status); },
//       .accepts = [](int status) { return status == 200; },
//   };
//   rule.apply(response);  // throws a GLMUsageError, or returns for an accepted answer
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/UrlLoader.h"

namespace tallimo {

/// True when `response` carries an HTTP status at all (the loader reports 0 when it got none).
inline bool isHttpResponse(const HttpResponse& response) { return response.status >= 100 && response.status <= 999; }

/// 200 to 299.
inline bool isSuccessStatus(int status) { return status >= 200 && status < 300; }

template <class E>
struct UsageStatusRule {
    /// The answer is not an HTTP answer.
    std::function<E()> invalidResponse;
    /// The service refused the credential.
    std::function<E()> unauthorized;
    /// Any other refused status, with the raw body (use cappedBodyText for the text shown).
    std::function<E(int status, const std::string& body)> server;
    /// Which statuses carry a body to decode.
    std::function<bool(int status)> accepts = isSuccessStatus;
    /// Which statuses mean that the credential was refused.
    std::vector<int> unauthorizedStatuses{401, 403};

    /// Throws the matching E, or returns when the body is the caller's to decode.
    void apply(const HttpResponse& response) const {
        if (!isHttpResponse(response)) throw invalidResponse();
        const int status = response.status;
        if (std::find(unauthorizedStatuses.begin(), unauthorizedStatuses.end(), status) != unauthorizedStatuses.end()) {
            throw unauthorized();
        }
        if (!accepts(status)) throw server(status, response.body);
    }
};

}  // namespace tallimo
