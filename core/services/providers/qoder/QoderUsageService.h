#pragma once
// The Qoder client: the credit usage of one account. Qoder's usage endpoint takes a short-lived job
// token, not the personal access token; the job token is obtained by posting the personal access
// token to the region's exchange endpoint and travels back to the caller inside the credentials.
//
// Every request carries the client-identity headers, is guarded by the shared rate-limit cooldown
// and never follows a redirect. Blocking calls for a worker thread; the service keeps nothing
// between calls. The app makes one with a 20-second time-out.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/platform/Clock.h"
#include "core/platform/Json.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/qoder/QoderAccessToken.h"
#include "core/services/providers/qoder/QoderCredentials.h"
#include "core/services/providers/qoder/QoderQuota.h"
#include "core/services/providers/qoder/QoderUsage.h"
#include "core/services/providers/qoder/QoderUsageError.h"

namespace tallimo {

class QoderUsageService {
public:
    /// What a successful fetch returns: the usage and the credentials with the job token that the
    /// successful usage request carried (equal to the input when the stored one was reused). The
    /// caller decides whether to store them.
    struct Result {
        QoderUsage usage;
        QoderCredentials credentials;
        bool operator==(const Result&) const = default;
    };

    /// A stored job token is reused only while it stays valid longer than this.
    static constexpr double kTokenReuseMarginSeconds = 60;

    /// The "Cosy-MachineOS" header value, fixed by the processor this copy is compiled for.
    static constexpr const char* machineOS() {
#if defined(__aarch64__)
        return "aarch64_darwin";
#else
        return "x86_64_darwin";
#endif
    }

    /// `cooldownDirectory`: a cooldown store folder of its own; none means the shared store.
    explicit QoderUsageService(double timeout = 20,
                               std::optional<std::filesystem::path> cooldownDirectory = std::nullopt,
                               const Clock& clock = SystemClock::shared());

    /// Reuses the stored job token while it is valid, else exchanges the personal access token;
    /// asks for the usage; renews the job token once when the usage request answers 401. Sends at
    /// most: exchange, usage, exchange, usage. Throws QoderUsageError, UsageRequestCooldownError,
    /// CooldownStoreError, or the loader's UrlError / CancelledError unchanged.
    Result fetchUsage(const QoderCredentials& credentials, UrlLoader& session, std::stop_token stop = {}) const;

    /// A GET of `url` with the service's time-out and the client-identity headers, in this order:
    /// Accept, User-Agent, Cosy-Version, Cosy-ClientType, Cosy-MachineOS.
    HttpRequest makeRequest(const std::string& url) const;

    /// Sends under the cooldown (`cooldownExtra` only for a request whose credential travels in its
    /// body) and checks for cancellation before and after. Judges only rate limits (429, 503 with
    /// Retry-After: recorded, UsageRequestCooldownError); an answer without an HTTP status is
    /// invalidResponse; every other answer is returned.
    HttpResponse send(const HttpRequest& request, UrlLoader& session,
                      const std::optional<std::string>& cooldownExtra = std::nullopt, std::stop_token stop = {}) const;

    /// Posts the personal access token to the region's exchange endpoint. 400, 401 and 403 are
    /// unauthorized, other statuses outside 2xx server errors.
    QoderAccessToken exchangeToken(const QoderCredentials& credentials, UrlLoader& session,
                                   std::stop_token stop = {}) const;

    /// Reads an exchange answer received at `now`; throws QoderUsageError::invalidResponse for an
    /// unreadable answer, a missing or malformed token, or an expiry that is not after `now`.
    static QoderAccessToken parseAccessToken(std::string_view body, Date now);

    /// Reads a usage answer; throws QoderUsageError (invalidResponse, unavailable).
    static QoderUsage parseUsage(std::string_view body);
    /// The quota of `kind` in the usage answer's top-level `object`, or nothing.
    static std::optional<QoderQuota> parseQuota(QoderQuota::Kind kind, const Json& object);

    /// Lookups over the named members of one JSON object, in the given order. stringValue: the first
    /// string that is not empty after trimming (trimmed). numberValue: the first finite, non-negative
    /// number, or string that parses whole as one. dateValue: a positive number of seconds (or
    /// milliseconds above 10^12) since 1970 from numberValue, else the first ISO 8601 date-time text.
    static std::optional<std::string> stringValue(std::initializer_list<const char*> keys, const Json& object);
    static std::optional<double> numberValue(std::initializer_list<const char*> keys, const Json& object);
    static std::optional<Date> dateValue(std::initializer_list<const char*> keys, const Json& object);

    double timeout() const { return timeout_; }
    const std::optional<std::filesystem::path>& cooldownDirectory() const { return cooldownDirectory_; }

private:
    Result attemptUsage(const QoderCredentials& credentials, UrlLoader& session, std::stop_token stop) const;

    double timeout_;
    std::optional<std::filesystem::path> cooldownDirectory_;
    const Clock* clock_;
};

}  // namespace tallimo
