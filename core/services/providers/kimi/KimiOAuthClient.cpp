/*
 * Runs the OAuth device sign-in and the token renewal against the Kimi service. Sign-in takes two
 * calls in order: requestDeviceAuthorization obtains the codes, then pollForCredentials asks the
 * token endpoint until it yields a record or an error. Polling and refresh both go through
 * postForm, which sorts out unusable replies, while deviceExchangeResult and renewedCredentials
 * turn a readable reply into a record. The client stores no tokens; it returns records, and
 * keeping them is up to the caller. The same device identifier must be passed to both sign-in
 * calls, since it ends up in the record.
 */
#include "core/services/providers/kimi/KimiOAuthClient.h"

#include <sys/utsname.h>

#include <fmt/format.h>

#include "core/platform/Crypto.h"
#include "core/platform/Localization.h"
#include "core/services/providers/FormURLEncoding.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageServiceError.h"
#include "core/services/providers/UsageStatusRule.h"
#include "core/services/providers/kimi/KimiLog.h"
#include "core/services/providers/kimi/KimiOAuthError.h"

namespace tallimo {

namespace {

// An empty string from the service is treated like an absent member.
bool nonEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

// Fixed notation with six decimals, so 5 is logged as "5.000000".
std::string seconds(double value) { return fmt::format("{:f}", value); }

}  // namespace

// Keeps the address of `clock`, which must therefore outlive the client.
KimiOAuthClient::KimiOAuthClient(std::shared_ptr<UrlLoader> session, Clock& clock, double requestTimeout)
    : session_(std::move(session)), clock_(&clock), requestTimeout_(requestTimeout) {}

// Reduces a kernel release to three numbers: "6.8.0-45-generic" gives "6.8.0" and "6.12-rc1" gives
// "6.12.0". Parsing stops at the first character that does not fit, and the parts not reached stay
// "0", so an empty text gives "0.0.0".
std::string KimiOAuthClient::osVersion(std::string_view release) {
    std::string numbers[3] = {"0", "0", "0"};
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (at >= release.size() || release[at] != '.') break;
            ++at;
        }
        const std::size_t start = at;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9') ++at;
        // A dot without digits behind it ends the parse: "6..8" gives "6.0.0".
        if (at == start) break;
        // Leading zeros carry no meaning; "05" is 5.
        const std::size_t first = release.find_first_not_of('0', start);
        // For a part made up of zeros the first other character lies at or beyond its end, or does
        // not exist; such a part is "0" and not an empty string.
        numbers[part] =
            first == std::string_view::npos || first >= at ? "0" : std::string(release.substr(first, at - first));
    }
    return numbers[0] + "." + numbers[1] + "." + numbers[2];
}

std::string KimiOAuthClient::osVersion() {
    struct utsname name {};
    // Without a release the header still gets a well-formed value, "0.0.0".
    if (::uname(&name) != 0) return osVersion("");
    return osVersion(name.release);
}

HttpHeaders KimiOAuthClient::requestHeaders(const std::string& deviceID) {
    const std::string version = kimiClientVersion();
    return {
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Accept", "application/json"},
        {"User-Agent", "Tallimo/" + version},
        {"X-Msh-Platform", kPlatform},
        {"X-Msh-Version", version},
        {"X-Msh-Device-Name", kDeviceName},
        {"X-Msh-Device-Model", kDeviceModel},
        {"X-Msh-Os-Version", osVersion()},
        {"X-Msh-Device-Id", deviceID},
    };
}

// Finds a text to show for a refused request. In a JSON object the most descriptive member wins,
// and an object with none of them gives a general message instead of raw JSON. Any other body,
// readable as JSON or not, is quoted through cappedBodyText.
std::string KimiOAuthClient::serverMessage(std::string_view body) {
    try {
        const Json json = parseJson(body);
        if (json.is_object()) {
            for (const char* key : {"error_description", "message", "error"}) {
                const auto found = json.find(key);
                // The type is tested before the string is taken, because "error" may hold an
                // object; such a member is passed over and the next key is tried.
                if (found != json.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
                    return found->get<std::string>();
                }
            }
            return localized("Unknown server error");
        }
    } catch (const JsonDecodeError&) {
    }
    return cappedBodyText(body);
}

// Both endpoints are called through here, so they get the same headers and time-out. The status is
// not looked at; each caller applies its own rule, and errors thrown by the loader pass through.
HttpResponse KimiOAuthClient::postFormTo(const std::string& url, const std::map<std::string, std::string>& fields,
                                         const std::string& deviceID, std::stop_token stop) const {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = requestHeaders(deviceID);
    request.body = formURLEncodedBody(fields);
    request.timeoutSeconds = requestTimeout_;
    return session_->send(request, stop);
}

KimiDeviceAuthorization KimiOAuthClient::requestDeviceAuthorization(const std::string& deviceID,
                                                                    std::stop_token stop) const {
    const Logger& log = kimiAuthLogger();
    log.info("Requesting device authorization platform={} device={}", Public(kPlatform),
             Public(tokenFingerprint(deviceID)));
    const HttpResponse response =
        postFormTo(kimiDeviceAuthorizationEndpoint(), {{"client_id", endpoints::kKimiOAuthClientID}}, deviceID, stop);

    const bool isHttp = isHttpResponse(response);
    // A status of -1 in the log marks a reply that was not HTTP.
    log.info("Device authorization response status={} bytes={}", Public(isHttp ? response.status : -1),
             Public(response.body.size()));
    // This test comes before the status test, as a non-HTTP reply has no meaningful status to
    // report.
    if (!isHttp) throw KimiOAuthError::invalidTokenResponse();
    if (!response.isSuccess()) throw KimiOAuthError::tokenRequestFailed(response.status, serverMessage(response.body));

    std::optional<KimiDeviceAuthorization> authorization;
    try {
        authorization = KimiDeviceAuthorization::decode(response.body);
    } catch (const JsonDecodeError&) {
    }
    // Without both codes the sign-in cannot go on: one is polled with, the other is shown to the
    // user. Empty codes therefore fail in the same way as an undecodable reply.
    if (!authorization || authorization->deviceCode.empty() || authorization->userCode.empty()) {
        log.error("Device authorization response could not be decoded");
        throw KimiOAuthError::invalidDeviceAuthorization();
    }
    log.info("Device authorization ready expiresIn={} interval={}", Public(seconds(authorization->expiresIn)),
             Public(seconds(authorization->interval)));
    return *authorization;
}

// Returns any reply that can be interpreted, refused ones included, provided they name an OAuth
// error. `secrets` are the values just sent, which must not come back in a message or a log line.
KimiTokenResponse KimiOAuthClient::postForm(const std::map<std::string, std::string>& fields,
                                            const std::string& deviceID, const std::vector<std::string>& secrets,
                                            std::stop_token stop) const {
    const Logger& log = kimiAuthLogger();
    const HttpResponse response = postFormTo(kimiTokenEndpoint(), fields, deviceID, stop);
    if (!isHttpResponse(response)) {
        log.error("Token endpoint returned a non-HTTP response");
        throw KimiOAuthError::invalidTokenResponse();
    }

    std::optional<KimiTokenResponse> reply;
    try {
        reply = KimiTokenResponse::decode(response.body);
    } catch (const JsonDecodeError&) {
    }
    const bool success = response.isSuccess();
    // A 400 with "authorization_pending" is a normal answer while the user has not yet approved,
    // so it is returned and not thrown. A refused reply without an error member becomes
    // tokenRequestFailed, and a 2xx that does not decode becomes invalidTokenResponse.
    if (!reply || (!success && !reply->error)) {
        // A refused reply may echo what we sent; the message is shown to the user, so our secrets
        // are taken out of it.
        const KimiOAuthError failure =
            success ? KimiOAuthError::invalidTokenResponse()
                    : KimiOAuthError::tokenRequestFailed(response.status,
                                                         redactingSecrets(serverMessage(response.body), secrets));
        // A reply that failed to decode may still carry fresh tokens: the body and the message are
        // redacted before they are logged.
        log.error("Token response failed status={} error={} body={}", Public(response.status),
                  Public(kimiBodyPreview(failure.message(), secrets, true)),
                  Public(kimiBodyPreview(response.body, secrets, true)));
        throw failure;
    }

    // Tokens are logged by presence alone; an expiresIn of -1 means that the reply named no
    // lifetime.
    log.info("Token response status={} oauthError={} accessPresent={} refreshPresent={} expiresIn={} bytes={}",
             Public(response.status), Public(reply->error.value_or("none")), Public(reply->accessToken.has_value()),
             Public(reply->refreshToken.has_value()), Public(seconds(reply->expiresIn.value_or(-1))),
             Public(response.body.size()));
    return *reply;
}

KimiOAuthClient::DeviceExchangeResult KimiOAuthClient::deviceExchangeResult(const KimiTokenResponse& reply, Date now,
                                                                            const std::string& deviceID) {
    // The error is examined first, since a pending reply carries no tokens and would fail the
    // token test below. Codes other than the two polling answers end the sign-in.
    if (reply.error) {
        const std::string code = normalizedOAuthErrorCode(*reply.error);
        if (code == "authorization_pending") return Pending{};
        if (code == "slow_down") return SlowDown{};
        throw KimiOAuthError::fromTokenEndpoint(*reply.error, reply.errorDescription);
    }
    // A first sign-in needs both tokens, unlike a renewal, which can fall back on the refresh
    // token it already has.
    if (!nonEmpty(reply.accessToken) || !nonEmpty(reply.refreshToken)) throw KimiOAuthError::invalidTokenResponse();

    KimiCredentials record;
    record.accessToken = *reply.accessToken;
    record.refreshToken = *reply.refreshToken;
    record.tokenType = nonEmpty(reply.tokenType) ? *reply.tokenType : "Bearer";
    record.scope = reply.scope.value_or("");
    // Without a lifetime the record is due for renewal at once.
    record.expiresAt = now.adding(reply.expiresIn.value_or(0));
    record.deviceID = deviceID;
    return record;
}

// Builds the renewed record without touching `previous`. The polling codes have no special meaning
// here: an error of any kind ends the renewal.
KimiCredentials KimiOAuthClient::renewedCredentials(const KimiTokenResponse& reply, const KimiCredentials& previous,
                                                    Date now) {
    if (reply.error) throw KimiOAuthError::fromTokenEndpoint(*reply.error, reply.errorDescription);
    if (!nonEmpty(reply.accessToken)) throw KimiOAuthError::invalidTokenResponse();

    // Starts from a full copy, so whatever the reply leaves out survives, and the device
    // identifier stays the one from sign-in.
    KimiCredentials record = previous;
    record.accessToken = *reply.accessToken;
    // The service may or may not rotate the refresh token.
    if (nonEmpty(reply.refreshToken)) record.refreshToken = *reply.refreshToken;
    if (nonEmpty(reply.tokenType)) record.tokenType = *reply.tokenType;
    if (nonEmpty(reply.scope)) record.scope = *reply.scope;
    // With 3600 the record expires an hour after `now`. A missing lifetime gives `now` itself, not
    // the old expiry, which belonged to the replaced access token.
    record.expiresAt = now.adding(reply.expiresIn.value_or(0));
    return record;
}

KimiOAuthClient::DeviceExchangeResult KimiOAuthClient::requestDeviceToken(const std::string& deviceCode,
                                                                          const std::string& deviceID,
                                                                          std::stop_token stop) const {
    const KimiTokenResponse reply = postForm(
        {
            {"client_id", endpoints::kKimiOAuthClientID},
            {"device_code", deviceCode},
            {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
        },
        deviceID, {deviceCode}, stop);
    // The clock is read after the reply has arrived, so the lifetime counts from receipt. The
    // device code was listed as a secret above because it can be exchanged for tokens.
    return deviceExchangeResult(reply, clock_->now(), deviceID);
}

// Blocks until the user approves, the service refuses, the time runs out or `stop` interrupts it.
// A failed request is not retried: its exception ends the polling.
KimiCredentials KimiOAuthClient::pollForCredentials(const KimiDeviceAuthorization& authorization,
                                                    const std::string& deviceID, std::stop_token stop) const {
    const Logger& log = kimiAuthLogger();
    // The service may lengthen the wait but not shorten it below the minimum. Its lifetime is used
    // when positive and below the maximum; otherwise the maximum applies. The comparisons are
    // arranged so that NaN also ends up at these limits.
    double interval = authorization.interval > kMinimumPollInterval ? authorization.interval : kMinimumPollInterval;
    double maxDuration = authorization.expiresIn > 0 ? authorization.expiresIn : kMaximumPollDuration;
    if (!(maxDuration < kMaximumPollDuration)) maxDuration = kMaximumPollDuration;
    // Counted on the clock that a change of the wall clock does not move.
    const double deadline = clock_->elapsedSeconds() + maxDuration;
    log.info("Starting device token polling interval={} maxDuration={}", Public(seconds(interval)),
             Public(seconds(maxDuration)));

    while (true) {
        // Tested before each wait, so a round already begun is completed even if the deadline
        // passes meanwhile.
        if (!(clock_->elapsedSeconds() < deadline)) {
            log.error("Device authorization polling expired");
            throw KimiOAuthError::deviceCodeExpired();
        }
        throwIfStopRequested(stop);
        // The wait comes before the first request too, as the user has to open the page and
        // approve before a token can exist.
        clock_->sleepFor(interval, stop);

        const DeviceExchangeResult result = requestDeviceToken(authorization.deviceCode, deviceID, stop);
        if (const auto* record = std::get_if<KimiCredentials>(&result)) {
            log.info("Device authorization completed access={} refreshPresent={} expiresAt={}",
                     Public(tokenFingerprint(record->accessToken)), Public(!record->refreshToken.empty()),
                     Public(seconds(record->expiresAt.unixSeconds())));
            return *record;
        }
        if (std::holds_alternative<Pending>(result)) {
            log.debug("Device authorization is still pending");
            // Goes round with the interval unchanged; the next round tests the deadline again.
            continue;
        }
        // Of the results deviceExchangeResult can return, SlowDown is the one left here. The
        // longer interval holds for all later rounds and grows again with each further slow_down,
        // while the deadline stays where it was.
        interval += kSlowDownIncrement;
        log.info("Device authorization requested slow_down; interval={}", Public(seconds(interval)));
    }
}

// Exchanges the stored refresh token for a new record. `stored` is not changed, so the caller must
// keep the returned record: a rotated refresh token is found nowhere else.
KimiCredentials KimiOAuthClient::refresh(const KimiCredentials& stored, std::stop_token stop) const {
    // An empty token marks a record that cannot be renewed, so this fails before anything is sent.
    if (stored.refreshToken.empty()) throw KimiOAuthError::missingRefreshToken();
    const Logger& log = kimiAuthLogger();
    log.info("Refreshing token access={} refresh={} device={}", Public(tokenFingerprint(stored.accessToken)),
             Public(tokenFingerprint(stored.refreshToken)), Public(tokenFingerprint(stored.deviceID)));

    // The request carries the refresh token alone, yet the old access token is also listed as a
    // secret, in case a reply mentions it.
    const KimiTokenResponse reply = postForm(
        {
            {"client_id", endpoints::kKimiOAuthClientID},
            {"grant_type", "refresh_token"},
            {"refresh_token", stored.refreshToken},
        },
        stored.deviceID, {stored.refreshToken, stored.accessToken}, stop);
    KimiCredentials renewed = renewedCredentials(reply, stored, clock_->now());

    log.info("Token refresh completed access={} rotatedRefresh={} expiresIn={}",
             Public(tokenFingerprint(renewed.accessToken)), Public(reply.refreshToken.has_value()),
             Public(seconds(reply.expiresIn.value_or(-1))));
    return renewed;
}

}  // namespace tallimo
