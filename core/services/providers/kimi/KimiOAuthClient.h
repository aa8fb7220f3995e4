#pragma once
// Everything done at the Kimi authorization host: the device authorization that starts a
// device-code sign-in, the polling of the token endpoint until the user approves, and the renewal of
// a stored record by its refresh token. A value without state of its own; the caller stores what it
// returns and serialises renewals of one credential. Blocking calls for a worker thread.
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/kimi/KimiCredentials.h"
#include "core/services/providers/kimi/KimiDeviceAuthorization.h"
#include "core/services/providers/kimi/KimiTokenResponse.h"

namespace tallimo {

class KimiOAuthClient {
public:
    static constexpr double kRequestTimeoutSeconds = 30;
    /// Polls never come faster than this, whatever the service asks for.
    static constexpr double kMinimumPollInterval = 5;
    /// Added to the poll interval on each "slow_down".
    static constexpr double kSlowDownIncrement = 5;
    /// The longest a device sign-in is polled.
    static constexpr double kMaximumPollDuration = 900;
    static constexpr const char* kPlatform = "kimi_code_cli";
    static constexpr const char* kDeviceName = "Tallimo";
    static constexpr const char* kDeviceModel = "Linux";

    /// The outcome of one device-token poll.
    struct Pending {};
    struct SlowDown {};
    using DeviceExchangeResult = std::variant<KimiCredentials, Pending, SlowDown>;

    /// `clock` gives the current date and the waits between polls; it must outlive the client.
    /// `requestTimeout`: seconds each token request may take (the widget host waits less).
    explicit KimiOAuthClient(std::shared_ptr<UrlLoader> session, Clock& clock = SystemClock::shared(),
                             double requestTimeout = kRequestTimeoutSeconds);
    double requestTimeout() const { return requestTimeout_; }

    /// Starts a device sign-in for `deviceID` (the caller makes one lower-case UUID per sign-in and
    /// passes it to the polling as well). Throws KimiOAuthError, or the loader's errors unchanged.
    KimiDeviceAuthorization requestDeviceAuthorization(const std::string& deviceID, std::stop_token stop = {}) const;
    /// Waits one interval (at least 5 s, 5 s more per "slow_down"), polls, and repeats until the
    /// user approves (the new record, carrying `deviceID`), a poll fails, or the authorization's
    /// lifetime (at most 900 s) has passed (deviceCodeExpired). Throws CancelledError on stop.
    KimiCredentials pollForCredentials(const KimiDeviceAuthorization& authorization, const std::string& deviceID,
                                       std::stop_token stop = {}) const;
    /// Renews `stored` with the refresh grant; saves nothing. An empty refresh token fails with
    /// missingRefreshToken before anything is sent.
    KimiCredentials refresh(const KimiCredentials& stored, std::stop_token stop = {}) const;

    /// A device-token reply as a poll outcome: an "error" wins over everything (pending, slow-down,
    /// else the mapped error); otherwise both tokens must be non-empty.
    static DeviceExchangeResult deviceExchangeResult(const KimiTokenResponse& reply, Date now,
                                                     const std::string& deviceID);
    /// A refresh reply as the renewed record: missing or empty values keep `previous`'s, the device
    /// identifier always stays.
    static KimiCredentials renewedCredentials(const KimiTokenResponse& reply, const KimiCredentials& previous,
                                              Date now);

    /// The message of a refused reply: "error_description", "message" or "error" of a JSON object
    /// (the first non-empty string), else "Unknown server error"; a body that is no JSON object gives
    /// its first 240 characters ("Unknown server error" when it is not UTF-8).
    static std::string serverMessage(std::string_view body);
    /// The headers of every request, in order, for `deviceID` (sent even when empty).
    static HttpHeaders requestHeaders(const std::string& deviceID);
    /// "major.minor.patch" of the running kernel.
    static std::string osVersion();
    /// The first three numbers of a kernel release text ("6.1.0-18-amd64" -> "6.1.0"), missing ones 0.
    static std::string osVersion(std::string_view release);

private:
    HttpResponse postFormTo(const std::string& url, const std::map<std::string, std::string>& fields,
                            const std::string& deviceID, std::stop_token stop) const;
    KimiTokenResponse postForm(const std::map<std::string, std::string>& fields, const std::string& deviceID,
                               const std::vector<std::string>& secrets, std::stop_token stop) const;
    DeviceExchangeResult requestDeviceToken(const std::string& deviceCode, const std::string& deviceID,
                                            std::stop_token stop) const;

    std::shared_ptr<UrlLoader> session_;
    Clock* clock_;
    double requestTimeout_;
};

}  // namespace tallimo
