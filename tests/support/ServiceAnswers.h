/*
 * Prepares everything a usage fetch needs to succeed against a fake server. A caller picks a
 * provider's entry with serviceAnswer() and calls its `arrange` with a connection and a
 * FakeUrlLoader, which saves a credential record under the connection's key and then adds the
 * routes with fixed replies. The reset times in those replies and the expiry dates in the records
 * are offsets from kStart, so they stay consistent with each other wherever the start is placed.
 * The units differ by service (Unix seconds, milliseconds or ISO text), and each body keeps its
 * own.
 */
#pragma once
// What each of the thirteen services' servers answers to a successful usage fetch, with the stored
// credentials it needs: shared by the tests of the application's fetcher and the widget's.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/Date.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/antigravity/AntigravityUsageService.h"
#include "core/services/providers/claude/ClaudeUsageService.h"
#include "core/services/providers/codex/UsageService.h"
#include "core/services/providers/commandcode/CommandCodeUsageService.h"
#include "core/services/providers/cursor/CursorEndpoints.h"
#include "core/services/providers/deepseek/DeepSeekBalanceService.h"
#include "core/services/providers/glm/GLMRegion.h"
#include "core/services/providers/glm/GLMUsageService.h"
#include "core/services/providers/grok/GrokUsageService.h"
#include "core/services/providers/kimi/KimiUsageService.h"
#include "core/services/providers/minimax/MiniMaxRegion.h"
#include "core/services/providers/minimax/MiniMaxUsageService.h"
#include "core/services/providers/musecode/MuseCodeUsageService.h"
#include "core/services/providers/opencodego/OpenCodeGoUsageService.h"
#include "core/services/providers/qoder/QoderRegion.h"
#include "core/services/providers/qoder/QoderUsageService.h"
#include "tests/core/services/providers/cursor/CursorTestTokens.h"
#include "tests/core/services/providers/grok/GrokBillingTestData.h"
#include "tests/support/FakeUrlLoader.h"

namespace tallimo::testing::serviceanswers {

using nlohmann::json;

/// Names, in seconds since the reference date, the moment the answers are dated from. Unset (as in
/// every test), a fixed date; a benchmark that serves them to the real programs, which run on the
/// real clock, sets it to the present before anything reads them.
inline constexpr const char* kAnswersStartVariable = "TALLIMO_SERVICE_ANSWERS_START";
inline Date answersStart() {
    const char* named = std::getenv(kAnswersStartVariable);
    // strtod gives 0 for text that holds no number, so a malformed value dates the answers from
    // the reference date itself instead of falling back to the fixed date.
    return named ? Date{std::strtod(named, nullptr)} : Date{700000000};
}

// Read during static initialization, normally before main(), so the variable has to be in the
// environment when the process starts. The constants below are computed from this one and must
// stay after it.
inline const Date kStart = answersStart();
// The expiry of the stored token records. Thirty days lies beyond the latest reset time used here
// (twelve days), so with the clock at kStart no record expires before the windows it is used to
// read.
inline const Date kFarFuture = kStart.adding(30 * 86400);
inline const Date kInOneHour = kStart.adding(3600);
inline const Date kInThreeDays = kStart.adding(3 * 86400);
// The end of the longer billing periods: the cursor cycle, the opencodego monthly limit and the
// commandcode subscription.
inline const Date kInTwelveDays = kStart.adding(12 * 86400);

/// A connection of `provider` named "Work", made at kStart.
inline AccountConnectionRecord connectionOf(const std::string& provider, bool legacy = false) {
    AccountConnectionRecord connection;
    // A new id on each call keeps two connections of the same provider distinct, even though they
    // share the name and the creation date.
    connection.id = Uuid::random();
    connection.providerRaw = provider;
    connection.name = "Work";
    connection.createdAt = kStart;
    connection.usesLegacyCredentials = legacy;
    return connection;
}

// Drops any fraction of a second. iso() and the millisecond fields go through here too, so one
// moment written in different formats still names the same second.
inline std::int64_t unixOf(Date date) { return static_cast<std::int64_t>(date.unixSeconds()); }

inline std::string iso(Date date) {
    const std::time_t seconds = unixOf(date);
    // gmtime_r fills the parts in UTC, which the literal Z in the format below promises; local
    // time would shift every reset by the machine's offset. The text takes 20 characters and a
    // terminator, well inside the 32 of the buffer.
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

inline FakeUrlLoader::Reply reply(int status, std::string body = {}, HttpHeaders headers = {}) {
    FakeUrlLoader::Reply answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    return answer;
}

// The body must already be framed. gRPC-web can carry the outcome of the call in a trailer frame
// inside the body, so the HTTP status stays 200 whatever that frame says.
inline FakeUrlLoader::Reply grpc(std::string body) {
    return reply(200, std::move(body), {{"Content-Type", "application/grpc-web+proto"}});
}

// A missing header gives an empty string, so a test comparing it with an expected token sees a
// mismatch rather than an empty optional.
inline std::string bearer(const HttpRequest& request) { return request.header("Authorization").value_or(""); }

template <class Record>
inline void store(const AccountConnectionRecord& connection, const Record& record) {
    // The connection's legacy flag is not consulted here: the record goes under
    // oauthCredentialKey() either way.
    ConnectionSecrets::saveCredential(record, connection.oauthCredentialKey());
}

// Made for the same moment as the expiry in the stored cursor record, so token and record agree.
// The renewed token below is made for one second later, which is what sets it apart from this one.
inline const std::string kCursorToken = testing::cursorUserToken(unixOf(kFarFuture));
inline const std::string kCursorRenewedToken = testing::cursorUserToken(unixOf(kFarFuture) + 1);

inline std::string codexUsageBody() {
    // The window lengths are in seconds: 18000 is 5 hours and 604800 is 7 days. With the short
    // window resetting in one hour, four of its five hours have passed at kStart. A braced list
    // whose elements are all pairs starting with a string becomes a JSON object, so a changed
    // brace level can silently turn an object into an array.
    return json({{"plan_type", "pro"},
                 {"rate_limit",
                  {{"primary_window",
                    {{"used_percent", 5}, {"limit_window_seconds", 18000}, {"reset_at", unixOf(kInOneHour)}}},
                   {"secondary_window",
                    {{"used_percent", 40}, {"limit_window_seconds", 604800}, {"reset_at", unixOf(kInThreeDays)}}}}}})
        .dump();
}

// The grant date is fixed text, not an offset from kStart, so it does not move with the start
// variable. available_count has to agree with the number of available credits listed, here one.
constexpr const char* kCodexResetCreditsBody =
    R"({"credits": [{"id": "rc", "reset_type": "weekly", "status": "available", "granted_at": "2023-03-01T08:00:00Z"}], "available_count": 1})";

inline void answerCursor(FakeUrlLoader& server, std::optional<FakeUrlLoader::Reply> botQuota) {
    const CursorEndpoints& endpoints = CursorEndpoints::standard();
    // The cycle end is sent as a string of milliseconds, not as a number, hence the multiplication
    // by 1000 before to_string.
    server.route(endpoints.currentPeriodUsage,
                 FakeUrlLoader::json(200, json({{"billingCycleEnd", std::to_string(unixOf(kInTwelveDays) * 1000)},
                                                {"planUsage", {{"limit", 2000}, {"totalPercentUsed", 30}}}})
                                              .dump()));
    server.route(endpoints.planInfo, FakeUrlLoader::json(200, R"({"planInfo":{"planName":"pro"}})"));
    // With nullopt no bot quota route is added, which leaves that request for the caller to
    // arrange.
    if (botQuota) server.route(endpoints.botQuota, *botQuota);
}

inline FakeUrlLoader::Reply cursorBotQuota() {
    return FakeUrlLoader::json(
        200,
        json({{"hasNonZeroIncludedLimit", true}, {"usagePercent", 40}, {"nextResetTimestampUtc", iso(kInThreeDays)}})
            .dump());
}

inline std::string antigravityQuotaURL() {
    // Only the first base URL gets a route, so a fetch that began with another one would not meet
    // this answer. at() throws if the list is empty.
    return AntigravityUsageService::cloudCodeBaseURLs().at(0) + "/" + AntigravityUsageService::kQuotaMethod;
}

inline void answerAntigravity(FakeUrlLoader& server) {
    server.route(
        antigravityQuotaURL(),
        FakeUrlLoader::json(
            200,
            json({{"groups",
                   {{{"buckets",
                      {{{"bucketId", "gemini-5h"}, {"remainingFraction", 0.25}, {"resetTime", iso(kInOneHour)}},
                       {{"bucketId", "3p-weekly"}, {"remainingFraction", 0.5}, {"resetTime", iso(kInThreeDays)}}}}}}}})
                .dump()));
}

inline std::string qoderExchangeURL() { return apiBaseURL(QoderRegion::global) + "/api/v1/jobToken/exchange"; }
inline std::string qoderUsageURL() { return apiBaseURL(QoderRegion::global) + "/api/v2/quota/usage"; }
constexpr const char* kQoderUsageBody = R"({"user_id": "u-1", "user_type": "pro", "total_usage_percentage": 0.25})";
// Takes the prefix from the service's own constant rather than repeating it, so the token follows
// if the prefix changes.
inline const std::string kMuseCodeToken = std::string(endpoints::kMuseCodeTokenPrefix) + "token-1";

/// One service's successful answer: the credentials it stores for the connection and the routes it
/// adds to the server.
struct ServiceAnswer {
    std::string provider;
    // Adds to the given server and store without clearing either, so several services can be
    // arranged on one server. The lambdas below capture nothing, so an entry can be used again for
    // another connection.
    std::function<void(const AccountConnectionRecord&, FakeUrlLoader&)> arrange;
};

inline const std::vector<ServiceAnswer>& serviceAnswers() {
    // Built once, on the first call, and kept until the process exits; the references handed out
    // by serviceAnswer() rely on that. A new service needs its own entry here, under the exact
    // provider string its connections carry.
    static const std::vector<ServiceAnswer> answers{
        {"codex",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, CodexCredentials{"codex-token", "refresh", "", kFarFuture, "acct-1", "me@example.com"});
             server.route(UsageService::defaultUsageURL(), FakeUrlLoader::json(200, codexUsageBody()));
             server.route(UsageService::defaultResetCreditsURL(), FakeUrlLoader::json(200, kCodexResetCreditsBody));
         }},
        {"claude",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, ClaudeCredentials{"claude-token", "refresh", kFarFuture, "acct", "me@example.com", "org-1",
                                        "Team Org"});
             // Here resets_at is ISO text and utilization a plain number, while the codex body
             // above gives Unix seconds.
             server.route(
                 ClaudeUsageService::defaultEndpoint(),
                 FakeUrlLoader::json(200, json({{"five_hour", {{"utilization", 25}, {"resets_at", iso(kInOneHour)}}},
                                                {"seven_day", {{"utilization", 50}, {"resets_at", iso(kInThreeDays)}}}})
                                              .dump()));
         }},
        {"grok",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, GrokCredentials{"grok-token", "refresh", kFarFuture, "user", "me@example.com", "Ada", "Lovelace",
                                      "", ""});
             using namespace grokbilling;
             // A data frame with the payload, then a trailer frame with status 0, which is success
             // in gRPC. Three days plus four puts the reset a full week after kStart. 37.5 has an
             // exact binary form, so it passes through a float without rounding.
             server.route(GrokUsageService::defaultEndpoint(),
                          grpc(dataFrame(creditsPayload(37.5f, unixOf(kInThreeDays.adding(4 * 86400)))) +
                               trailerFrame("grpc-status: 0\r\n")));
             // An empty list of resets: a valid answer that offers none. Unlike the one above,
             // this body has no trailer frame.
             server.route(GrokUsageService::defaultRemainingResetsURL(), grpc(dataFrame(resetsPayload({}))));
         }},
        {"antigravity",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, AntigravityCredentials{"ag-token", "refresh", kFarFuture, "me@example.com"});
             answerAntigravity(server);
         }},
        {"kimi",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, KimiCredentials{"kimi-token", "refresh", "Bearer", "kimi-code", kFarFuture, "device-1"});
             // Usage comes as counts, not as a percentage: 25 used of a limit of 100 is 25%. There
             // is a single window, resetting in three days.
             server.route(
                 kimiUsageEndpoint(),
                 FakeUrlLoader::json(
                     200, json({{"usage", {{"limit", 100}, {"used", 25}, {"resetTime", iso(kInThreeDays)}}}}).dump()));
         }},
        {"cursor",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, CursorCredentials{kCursorToken, "refresh", kFarFuture, "user_1"});
             answerCursor(server, cursorBotQuota());
         }},
        {"glm",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, GLMCredentials{"glm-key", GLMRegion::global});
             // Both entries have the same type, so only unit and number tell them apart. The one
             // that resets last is listed first, so a reader that relied on the soonest reset
             // leading would go wrong. Reset times are in milliseconds.
             const json limits = {
                 {{"type", "TOKENS_LIMIT"},
                  {"unit", 6},
                  {"number", 1},
                  {"percentage", 10},
                  {"nextResetTime", unixOf(kInThreeDays) * 1000}},
                 {{"type", "TOKENS_LIMIT"},
                  {"unit", 3},
                  {"number", 5},
                  {"percentage", 30},
                  {"nextResetTime", unixOf(kInOneHour) * 1000}},
             };
             server.route(quotaURL(GLMRegion::global),
                          FakeUrlLoader::json(
                              200, json({{"success", true}, {"code", 200}, {"data", {{"limits", limits}}}}).dump()));
         }},
        {"minimax",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, MiniMaxCredentials{"sk-cp-plan-key", MiniMaxRegion::global});
             // The percentages are what remains: 75 left is 25% used in the interval, and 50 left
             // is 50% used in the week. Both end times are in milliseconds.
             const json model = {{"model_name", "general"},
                                 {"current_interval_remaining_percent", 75},
                                 {"end_time", unixOf(kInOneHour) * 1000},
                                 {"current_weekly_remaining_percent", 50},
                                 {"weekly_end_time", unixOf(kInThreeDays) * 1000}};
             // The braces around `model` are needed: they make model_remains an array with one
             // element instead of the object itself.
             server.route(quotaURL(MiniMaxRegion::global),
                          FakeUrlLoader::json(
                              200, json({{"base_resp", {{"status_code", 0}}}, {"model_remains", {model}}}).dump()));
         }},
        {"qoder",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, QoderCredentials{"pt-token", QoderRegion::global, std::nullopt});
             // The exchange hands out a job token lasting 3600 seconds, and the usage figures come
             // from a second route. Both replies are fixed, so this arrangement alone does not
             // show which token the usage request carried.
             server.route(qoderExchangeURL(), FakeUrlLoader::json(200, R"({"token": "job-1", "expires_in": 3600})"));
             server.route(qoderUsageURL(), FakeUrlLoader::json(200, kQoderUsageBody));
         }},
        {"deepseek",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, DeepSeekCredentials{"ds-key"});
             // Amounts are decimal strings, and the parts add up to the total: 0.00 granted and
             // 10.00 topped up make 10.00. This is a balance, so there is no window and no reset
             // time. The two adjacent raw literals join into one JSON text without a line break.
             server.route(
                 DeepSeekBalanceService::balanceURL(),
                 FakeUrlLoader::json(
                     200, R"({"is_available":true,"balance_infos":[{"currency":"USD",)"
                          R"("total_balance":"10.00","granted_balance":"0.00","topped_up_balance":"10.00"}]})"));
         }},
        {"opencodego",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, OpenCodeGoCredentials{"ocg-key"});
             // The three windows are told apart by key, each with its own percentage and reset
             // time, so a mix-up between them shows in the result.
             server.route(
                 OpenCodeGoUsageService::usageURL(),
                 FakeUrlLoader::json(200, json({{"usage",
                                                 {{"weekly", {{"percent", 20}, {"resetsAt", iso(kInThreeDays)}}},
                                                  {"rolling", {{"percent", 50}, {"resetsAt", iso(kInOneHour)}}},
                                                  {"monthly", {{"percent", 3}, {"resetsAt", iso(kInTwelveDays)}}}}}})
                                              .dump()));
         }},
        {"musecode",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, MuseCodeCredentials{kMuseCodeToken, std::nullopt, std::nullopt});
             // This window length is in minutes, where codex counts seconds: 300 is 5 hours. The
             // weekly part carries no length, only its percentage and reset, and both resets are
             // in Unix seconds.
             server.route(
                 MuseCodeUsageService::keyEndpoint(),
                 FakeUrlLoader::json(
                     200,
                     json({{"is_subs_active", true},
                           {"subs_usage",
                            {{"window",
                              {{"used_percent", 10}, {"window_duration_mins", 300}, {"resets_at", unixOf(kInOneHour)}}},
                             {"weekly", {{"used_percent", 20}, {"resets_at", unixOf(kInThreeDays)}}}}}})
                         .dump()));
         }},
        {"commandcode",
         [](const AccountConnectionRecord& c, FakeUrlLoader& server) {
             store(c, CommandCodeCredentials{"cc-key-fetcher"});
             // Each window gives an amount used and a cap: 1 of 10 and 5 of 50 both come to 10%.
             // The percentage alone therefore cannot tell the windows apart; the caps and the
             // reset times do.
             server.route(CommandCodeUsageService::creditsURL(),
                          FakeUrlLoader::json(
                              200, json({{"credits", {{"monthlyCredits", 12}}},
                                         {"windowLimits",
                                          {{"fiveHour", {{"used", 1}, {"cap", 10}, {"resetAt", iso(kInOneHour)}}},
                                           {"weekly", {{"used", 5}, {"cap", 50}, {"resetAt", iso(kInThreeDays)}}}}}})
                                       .dump()));
             // The plan and the end of its period come from a second endpoint, apart from the
             // credits and limits above.
             server.route(CommandCodeUsageService::subscriptionsURL(),
                          FakeUrlLoader::json(200, json({{"success", true},
                                                         {"data",
                                                          {{"planId", "individual-pro"},
                                                           {"status", "active"},
                                                           {"currentPeriodEnd", iso(kInTwelveDays)}}}})
                                                       .dump()));
         }},
    };
    return answers;
}

}  // namespace tallimo::testing::serviceanswers

namespace tallimo::testing {

inline const serviceanswers::ServiceAnswer& serviceAnswer(const std::string& provider) {
    for (const auto& answer : serviceanswers::serviceAnswers()) {
        // The match is exact and case-sensitive, on the same strings that connectionOf() puts in
        // providerRaw.
        if (answer.provider == provider) return answer;
    }
    // An unknown provider throws with its name as the message, so a misspelt one stops the test
    // here instead of leaving a server without routes.
    throw std::out_of_range(provider);
}

}  // namespace tallimo::testing
