#pragma once
// The guarded send of every usage request: the rate-limit cooldown check before it goes out, and the
// record of a rate-limit answer after it comes back. Every service's usage requests (and the few
// other requests that travel its usage path) go through here, in the app and in the widget host.
//
// What send() does, in order:
//   1. computes the request's cooldown key (requestCooldownKey; `cooldownExtra` only for a request
//      whose credential travels in its body) and asks the store; a stored retry time after now
//      throws UsageRequestCooldownError and nothing is sent;
//   2. sends the request; a transport failure or cancellation passes through unchanged;
//   3. reads "Retry-After"; a 429 (retry time from the header, else now + 300 s) or a 503 with a
//      usable header records the retry time and throws UsageRequestCooldownError carrying the time
//      the store keeps. A 503 without a usable header is returned like any other answer. An answer
//      over the request's body cap is judged by its status and headers the same way first; then a
//      non-success status is returned as its head (empty body) for the caller's status rule, and a
//      success throws the loader's bodyTooLarge error (its body is too large to decode).
// A failure of the store itself (CooldownStoreError) ends the request unchanged in steps 1 and 3.
//
// Everything else is the caller's: the status rule (UsageStatusRule, with the caller's own error
// type) and the decoding. A new service needs a few lines:
//
//   HttpRequest request{.url = endpoint, .headers = {{"Authorization", "Bearer " + token}}, .timeoutSeconds = 15};
//   const HttpResponse response = UsageRequestGuard(*session, clock).send(request, stop);
//   MyServiceError::statusRule().apply(response);      // throws MyServiceError for refused statuses
//   return MyUsage::decode(response.body);
//
// or, with nothing to log in between:
//
//   const HttpResponse response = UsageRequestGuard(*session, clock).sendAccepted(request,
//   MyServiceError::statusRule(), stop);
//
// A service that must log or branch between the steps (Codex logs each failure) can call
// checkCooldown(), the loader and recordRateLimit() itself, in that order, with the same key.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/RequestCooldownStore.h"
#include "core/services/providers/UsageStatusRule.h"

namespace tallimo {

class UsageRequestGuard {
public:
    /// `cooldownDirectory`: a store folder of its own (tests); none means the shared store.
    explicit UsageRequestGuard(UrlLoader& loader, const Clock& clock = SystemClock::shared(),
                               std::optional<std::filesystem::path> cooldownDirectory = std::nullopt);

    /// Steps 1 to 3 above. Returns every answer that is not a rate limit, whatever its status.
    HttpResponse send(const HttpRequest& request, std::stop_token stop = {},
                      const std::optional<std::string>& cooldownExtra = std::nullopt) const;

    /// send(), then `rule`: returns only an answer that the rule accepts, else throws the rule's error.
    template <class E>
    HttpResponse sendAccepted(const HttpRequest& request, const UsageStatusRule<E>& rule, std::stop_token stop = {},
                              const std::optional<std::string>& cooldownExtra = std::nullopt) const {
        HttpResponse response = send(request, stop, cooldownExtra);
        rule.apply(response);
        return response;
    }

    /// Step 1 alone: returns the key for recordRateLimit, or throws UsageRequestCooldownError.
    std::string checkCooldown(const HttpRequest& request,
                              const std::optional<std::string>& cooldownExtra = std::nullopt,
                              std::stop_token stop = {}) const;
    /// Step 3 alone: returns for an answer that is not a rate limit, else records and throws
    /// UsageRequestCooldownError.
    void recordRateLimit(const HttpResponse& response, const std::string& key, std::stop_token stop = {}) const;

    /// The retry time that `response` asks for when it is a rate-limit answer (429, or 503 with a
    /// usable "Retry-After"), else nothing. Pure.
    static std::optional<Date> rateLimitRetryTime(const HttpResponse& response, Date now);

private:
    UrlLoader& loader_;
    const Clock& clock_;
    std::optional<std::filesystem::path> cooldownDirectory_;
};

}  // namespace tallimo
