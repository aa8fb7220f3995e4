#pragma once
// The rate-limit cooldown store that every usage request obeys, in the app and in the widget host.
//
// After a service answers with a rate limit, the request's retry time is kept in a small file store
// in the shared app-group container ("usage-request-cooldowns": "store.lock" plus one JSON date file
// per request key). Until that time passes, the same request is refused before it is sent. All state
// is on disk and every access holds an exclusive flock on "store.lock", so the two processes see the
// same cooldowns and a cooldown survives restarts.
//
// Services do not call these functions one by one: UsageRequestGuard (providers/) runs the whole
// check-send-record sequence.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "core/platform/Clock.h"
#include "core/platform/Date.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/CooldownStoreError.h"
#include "core/services/providers/UsageRequestCooldownError.h"

namespace tallimo {

/// Name of the store's folder inside the shared container (or the cache folder).
inline constexpr const char* kCooldownFolderName = "usage-request-cooldowns";
/// The store's lock file inside that folder.
inline constexpr const char* kCooldownLockFileName = "store.lock";
/// The default cooldown of a 429 answer that gives no usable "Retry-After".
inline constexpr double kDefaultRateLimitCooldownSeconds = 300;
/// The last representable moment of a retry time: the first instant of the year 4001 (UTC).
inline constexpr Date kDistantFuture{63113904000.0};

/// The request's cooldown key: 64 lower-case hex digits of the SHA-256 of its URL, method ("GET"
/// when empty), "Authorization", "Cookie" and "ChatGPT-Account-Id" header values (names matched
/// without regard to case; missing ones as empty text) and, when given, `extra`, joined by NUL.
/// Nothing else (body, other headers, time-out) enters it. Only the one request whose credential
/// travels in its body passes that credential as `extra`, so accounts do not share a key.
std::string requestCooldownKey(const HttpRequest& request, const std::optional<std::string>& extra = std::nullopt);

/// The retry time of a "Retry-After" header value: digits only (after trimming) = seconds after
/// `now` (finite and not beyond kDistantFuture); else an HTTP date in one of the three RFC 9110
/// forms, with a past date giving `now`. Anything else, and no header, gives nothing.
std::optional<Date> retryAfterDate(const std::optional<std::string>& header, Date now);

/// The store itself, under its lock. Without `retryAt` it is the check: the stored retry time when it
/// lies after now; an entry at or before now is deleted and nothing is returned. With `retryAt` it is
/// the record: the later of the stored and the new time is written atomically and returned (a stored
/// time is never shortened). An unreadable entry counts as none.
///
/// `directory` is used as it is; without one the store is "usage-request-cooldowns" in the app-group
/// container, or in the user's cache folder when there is no container. Throws CooldownStoreError
/// when no folder can be made, the lock cannot be taken or the entry cannot be written, and
/// CancelledError when `stop` is requested while waiting for the other process's lock.
std::optional<Date> applyRequestCooldown(const std::string& key, std::optional<Date> retryAt,
                                         const std::optional<std::filesystem::path>& directory = std::nullopt,
                                         const Clock& clock = SystemClock::shared(), std::stop_token stop = {});

}  // namespace tallimo
