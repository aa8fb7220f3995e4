/*
 * Brackets one loader call between a read and a write of the cooldown store. The key made by the
 * check is handed on to the record, so both touch the same entry. A rate-limit answer arrives
 * either as a normal return or as the head of a loader error, and both paths end in the same
 * exception. The guard holds only references to its loader and clock, so both must outlive it.
 */
#include "core/services/providers/UsageRequestGuard.h"

namespace tallimo {

UsageRequestGuard::UsageRequestGuard(UrlLoader& loader, const Clock& clock,
                                     std::optional<std::filesystem::path> cooldownDirectory)
    : loader_(loader), clock_(clock), cooldownDirectory_(std::move(cooldownDirectory)) {}

HttpResponse UsageRequestGuard::send(const HttpRequest& request, std::stop_token stop,
                                     const std::optional<std::string>& cooldownExtra) const {
    const std::string key = checkCooldown(request, cooldownExtra, stop);
    HttpResponse response;
    try {
        response = loader_.send(request, stop);
    } catch (const UrlError& error) {
        // The cap is for a body the caller would decode: a rate limit too large to read still says
        // when to ask again, and any other refused status is the caller's to judge from its head.
        const auto& head = error.head();
        if (!head) throw;
        // Throws for a rate limit, so only other answers get past it: over the cap, a 500 is then
        // returned as its head, while a 200 rethrows.
        recordRateLimit(*head, key, stop);
        if (error.code() != UrlError::Code::bodyTooLarge || !isHttpResponse(*head) || isSuccessStatus(head->status)) {
            throw;
        }
        return *head;
    }
    recordRateLimit(response, key, stop);
    return response;
}

std::string UsageRequestGuard::checkCooldown(const HttpRequest& request,
                                             const std::optional<std::string>& cooldownExtra,
                                             std::stop_token stop) const {
    std::string key = requestCooldownKey(request, cooldownExtra);
    const auto active = applyRequestCooldown(key, std::nullopt, cooldownDirectory_, clock_, stop);
    // The clock is read again because the time may have passed since the store looked; the request
    // then goes out.
    if (active && *active > clock_.now()) throw UsageRequestCooldownError(*active);
    return key;
}

void UsageRequestGuard::recordRateLimit(const HttpResponse& response, const std::string& key,
                                        std::stop_token stop) const {
    const auto retryAt = rateLimitRetryTime(response, clock_.now());
    if (!retryAt) return;
    const auto kept = applyRequestCooldown(key, retryAt, cooldownDirectory_, clock_, stop);
    // The kept time can be later than this answer's: with now + 600 s stored, a new now + 300 s
    // still reports now + 600 s.
    throw UsageRequestCooldownError(kept.value_or(*retryAt));
}

std::optional<Date> UsageRequestGuard::rateLimitRetryTime(const HttpResponse& response, Date now) {
    if (!isHttpResponse(response)) return std::nullopt;
    const auto retryAfter = retryAfterDate(response.header("Retry-After"), now);
    // A past HTTP date yields now rather than the 300 s default, which stands in only for a
    // missing or unusable header.
    if (response.status == 429) return retryAfter.value_or(now.adding(kDefaultRateLimitCooldownSeconds));
    if (response.status == 503) return retryAfter;
    return std::nullopt;
}

}  // namespace tallimo
