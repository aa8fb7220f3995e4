/*
 * Sends the authenticated requests for usage and reset credits and turns each answer into a
 * decoded value or a thrown error. Both go through the same stages: cooldown guard and sending, a
 * test that the answer is HTTP, the status rule, then decoding. fetchUsage spells the guard's
 * steps out so that it can log around them, while requestResetCredits leaves them to the guard's
 * own send and fetchResetCredits adds the decoding. The helpers in the anonymous namespace word
 * the log lines, translate decoding paths and build the text that jsonShape returns.
 */
#include "core/services/providers/codex/UsageService.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/Text.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/UsageServiceError.h"

namespace tallimo {

namespace {

// Counts user-perceived characters, not bytes; jsonShape cuts by bytes only where the two are
// equal.
constexpr std::size_t kShapeLimit = 4000;
// The shape is built no further than this many bytes before it is cut to kShapeLimit characters,
// so a huge body costs little even though the cut counts user-perceived characters.
constexpr std::size_t kShapeBuildLimit = 64 * 1024;
// The count is still written in full, so seven numbers appear as "[count=7; number, number,
// number, number, number]".
constexpr std::size_t kShapeArrayElements = 5;

// The logger is built at the first call, and the language runs that initialisation once even when
// several threads arrive together.
const Logger& codexLogger() {
    static const Logger instance("UsageService");
    return instance;
}

// Looks at the run-time type, so an Error caught as std::exception still yields its own message();
// anything else falls back to what().
std::string describe(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->message();
    return error.what();
}

// Runs `step` and logs any failure as a network failure before passing it on.
void loggingNetworkFailures(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        codexLogger().error("Network request failed: {}", Public(describe(error)));
        // A bare throw passes on the original object with its full type, so callers can still tell
        // a cooldown error from a loader error. Throwing `error` instead would reduce it to a
        // plain std::exception.
        throw;
    }
}

// Holds what both requests share. The time-out is a parameter because the reset-credits request
// uses its own, and callers append further headers to the result.
HttpRequest makeRequest(const std::string& url, const std::string& accessToken, double timeout) {
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = timeout;
    request.headers = {{"Authorization", "Bearer " + accessToken}, {"Accept", "application/json"}};
    return request;
}

// Trimming serves the test alone: "  " counts as no account, while an ID that passes is sent
// exactly as given.
bool hasAccountID(const std::string& accountID) { return !trimWhitespaceAndNewlines(accountID).empty(); }

// The coding path as the user reads it: "rate_limit.primary_window.used_percent",
// "additional_rate_limits.Index 0.limit_name"; "Root" for the top level.
std::string decodingErrorPath(const JsonDecodeError& error) {
    std::string path;
    const std::string& raw = error.path();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // For "additional_rate_limits[0].limit_name" the bracket becomes ".Index 0" and the
        // following ".limit_name" is copied as it stands. A path that begins with "[0]" gets no
        // leading dot, and a bracket that is never closed is copied like any other character.
        if (raw[i] == '[') {
            const auto close = raw.find(']', i);
            if (close != std::string::npos) {
                if (!path.empty()) path += '.';
                path += "Index " + raw.substr(i + 1, close - i - 1);
                // The loop's own increment then steps past the closing bracket.
                i = close;
                continue;
            }
        }
        path += raw[i];
    }
    return path.empty() ? localized("Root") : path;
}

// The log line of a decoding failure; the missing key of keyNotFound is the last step of the path.
std::string decodingErrorReport(const JsonDecodeError& error) {
    const std::string path = decodingErrorPath(error);
    switch (error.kind()) {
        case JsonDecodeError::Case::typeMismatch:
            return "typeMismatch expected=" + error.expectedType() + " path=" + path + " description=" + error.detail();
        case JsonDecodeError::Case::valueNotFound:
            return "valueNotFound expected=" + error.expectedType() + " path=" + path +
                   " description=" + error.detail();
        case JsonDecodeError::Case::keyNotFound: {
            // "credits.unlimited" gives the key "unlimited"; a path without a dot, such as
            // "rate_limit", is the key itself.
            const auto dot = path.rfind('.');
            const std::string key = dot == std::string::npos ? path : path.substr(dot + 1);
            return "keyNotFound key=" + key + " path=" + path + " description=" + error.detail();
        }
        case JsonDecodeError::Case::dataCorrupted:
            return "dataCorrupted path=" + path + " description=" + error.detail();
    }
    return "unknown DecodingError path=" + path;
}

// Plain ASCII without CR is one character per byte; only other text needs the grapheme rules.
bool isSimpleAscii(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the test. CR is excluded because CR LF counts as one character but takes two bytes.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c != '\r' && static_cast<unsigned char>(c) < 0x80; });
}

std::size_t characterCount(std::string_view text) { return isSimpleAscii(text) ? text.size() : graphemeCount(text); }

void appendShape(const Json& value, std::string& out) {
    // Tested on entry to every nested value, which also ends the work inside arrays. The text can
    // still pass the limit by whatever one step appends, so the limit is approximate.
    if (out.size() > kShapeBuildLimit) return;
    switch (value.type()) {
        case Json::value_t::object: {
            // ordered_json keeps document order; the log lists keys in ascending order.
            std::vector<std::pair<const std::string*, const Json*>> members;
            // Only pointers into `value` are collected and sorted, so no subtree is copied; they
            // hold because the document is not changed meanwhile.
            for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
            // Keys compare byte by byte, so "B" comes before "a".
            std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out += '{';
            bool first = true;
            for (const auto& [key, member] : members) {
                // Returning here leaves the brace open, so a shape that reached the limit is not
                // balanced.
                if (out.size() > kShapeBuildLimit) return;
                if (!first) out += ", ";
                first = false;
                out += *key + ": ";
                appendShape(*member, out);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            // The count is that of the whole array, whatever the loop below leaves out; an empty
            // array becomes "[count=0; ]".
            out += "[count=" + std::to_string(value.size()) + "; ";
            for (std::size_t i = 0; i < value.size() && i < kShapeArrayElements; ++i) {
                if (i > 0) out += ", ";
                appendShape(value[i], out);
            }
            out += ']';
            return;
        }
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += "bool";
            return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: {
            // The numbers 0 and 1 read as booleans too, as the platform's JSON objects report them.
            const double number = value.get<double>();
            // 1.0 is therefore shown as "bool" and 2 as "number", so "bool" in the log does not
            // prove that the body held true or false.
            out += (number == 0 || number == 1) ? "bool" : "number";
            return;
        }
        case Json::value_t::string:
            out += "string(length=" + std::to_string(characterCount(value.get_ref<const std::string&>())) + ")";
            return;
        case Json::value_t::binary:
            out += "Data";
            return;
        case Json::value_t::discarded:
            out += "discarded";
            return;
    }
}

}  // namespace

std::string UsageService::defaultUsageURL() {
    return std::string("https://") + endpoints::kCodexWebHost + "/backend-api/wham/usage";
}

std::string UsageService::defaultResetCreditsURL() {
    return std::string("https://") + endpoints::kCodexWebHost + "/backend-api/wham/rate-limit-reset-credits";
}

// The clock is kept as a plain pointer and not owned, so it must outlive the service; the loader
// is shared and kept alive by it.
UsageService::UsageService(std::shared_ptr<UrlLoader> session, double timeout, const Clock& clock, std::string usageURL,
                           std::string resetCreditsURL)
    : session_(std::move(session)),
      timeout_(timeout),
      clock_(&clock),
      usageURL_(std::move(usageURL)),
      resetCreditsURL_(std::move(resetCreditsURL)) {}

UsageResponse UsageService::fetchUsage(const std::string& accessToken, const std::string& accountID,
                                       std::stop_token stop) const {
    HttpRequest request = makeRequest(usageURL_, accessToken, timeout_);
    if (hasAccountID(accountID)) request.headers.emplace_back("ChatGPT-Account-Id", accountID);
    codexLogger().info("Requesting usage; account header present: {}", Public(!accountID.empty()));

    const UsageRequestGuard guard(*session_, *clock_);
    // Carries the key from the cooldown check to recordRateLimit, so that the answer is recorded
    // under the key that was checked.
    std::string key;
    HttpResponse response;
    loggingNetworkFailures([&] {
        // When the check throws, the request is not sent.
        key = guard.checkCooldown(request, std::nullopt, stop);
        response = session_->send(request, stop);
    });
    if (!isHttpResponse(response)) {
        codexLogger().error("Response was not HTTP");
        throw UsageServiceError::invalidResponse();
    }
    // Has to come before the status rule, which throws for a refused status and would leave a
    // rate-limit answer unrecorded.
    loggingNetworkFailures([&] { guard.recordRateLimit(response, key, stop); });

    codexLogger().info("Response status: {}, content-type: {}, bytes: {}", Public(response.status),
                       Public(response.header("Content-Type").value_or("missing")), Public(response.body.size()));
    // Logged before the status rule, so the structure of a refused answer is seen too.
    codexLogger().debug("Response JSON shape: {}", Public(jsonShape(response.body)));

    // A local copy of the shared rule whose two factories are replaced to add log lines. The first
    // takes no status argument, so it refers to `response`, which is declared earlier and outlives
    // the rule.
    UsageStatusRule<UsageServiceError> rule = UsageServiceError::statusRule();
    rule.unauthorized = [&response] {
        codexLogger().error("Authentication rejected with status {}", Public(response.status));
        return UsageServiceError::unauthorized();
    };
    rule.server = [](int status, const std::string& body) {
        codexLogger().error("Usage endpoint returned status {}", Public(status));
        return UsageServiceError::server(status, cappedBodyText(body));
    };
    rule.apply(response);

    try {
        UsageResponse usage = UsageResponse::decode(response.body);
        codexLogger().info("Usage response decoded successfully");
        return usage;
    } catch (const JsonDecodeError& error) {
        // The full report goes to the log; the error thrown to the caller carries just the path.
        codexLogger().error("JSON decoding failed: {}", Public(decodingErrorReport(error)));
        throw UsageServiceError::decoding(decodingErrorPath(error));
    } catch (const std::exception& error) {
        codexLogger().error("Unexpected decoding failure: {}", Public(describe(error)));
        throw;
    }
}

HttpResponse UsageService::requestResetCredits(const std::string& accessToken, const std::string& accountID,
                                               std::stop_token stop) const {
    HttpRequest request = makeRequest(resetCreditsURL_, accessToken, kResetCreditsTimeout);
    request.headers.emplace_back("OpenAI-Beta", "codex-1");
    request.headers.emplace_back("originator", "Codex Desktop");
    if (hasAccountID(accountID)) request.headers.emplace_back("ChatGPT-Account-ID", accountID);
    codexLogger().info("Requesting reset-credit inventory");

    HttpResponse response = UsageRequestGuard(*session_, *clock_).send(request, stop);
    if (!isHttpResponse(response)) throw UsageServiceError::invalidResponse();
    // Logged before the rule is applied, because a refused status leaves by exception and would
    // otherwise leave no trace here.
    codexLogger().info("Reset-credit response status: {}, bytes: {}", Public(response.status),
                       Public(response.body.size()));
    UsageServiceError::statusRule().apply(response);
    return response;
}

ResetCreditsResponse UsageService::fetchResetCredits(const std::string& accessToken, const std::string& accountID,
                                                     std::stop_token stop) const {
    const HttpResponse response = requestResetCredits(accessToken, accountID, std::move(stop));
    ResetCreditsResponse credits;
    try {
        credits = ResetCreditsResponse::decode(response.body);
    } catch (const JsonDecodeError& error) {
        codexLogger().error("Reset-credit JSON decoding failed: {}", Public(decodingErrorReport(error)));
        throw UsageServiceError::decoding(decodingErrorPath(error));
    }
    // Zero passes, since having no credits is a valid answer. The test precedes the success line,
    // so a refused count is not logged as decoded.
    if (credits.availableCount < 0) throw UsageServiceError::invalidResponse();
    codexLogger().info("Decoded {} available reset credits", Public(credits.availableCount));
    return credits;
}

std::string UsageService::jsonShape(std::string_view body) {
    Json document;
    try {
        document = parseJson(body);
    } catch (const JsonDecodeError&) {
        return "<not valid JSON>";
    }
    // A bare value such as 12 parses without error but gets the same text as unreadable input.
    if (!document.is_object() && !document.is_array()) return "<not valid JSON>";
    std::string shape;
    appendShape(document, shape);
    // A byte cut is right only because each byte is a character here; in other text it could split
    // a UTF-8 sequence.
    if (isSimpleAscii(shape)) return shape.substr(0, kShapeLimit);
    return prefixGraphemes(shape, kShapeLimit);
}

}  // namespace tallimo
