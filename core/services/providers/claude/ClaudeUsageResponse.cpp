/*
 * Decodes a Claude usage answer into its windows and picks readings from them. fromJson() reads
 * the "limits" list first, because the Opus, Sonnet and Fable windows fall back on its entries
 * when their own key holds nothing. Strictness differs by part: a mistyped window or extra usage
 * fails the whole answer, while a faulty list only costs the fallback. Reset times stay text until
 * resetDate() parses them.
 */
#include "core/services/providers/claude/ClaudeUsageResponse.h"

#include "core/platform/Text.h"
#include "core/services/providers/InternetDateTime.h"

namespace tallimo {

namespace {

// Letter case is compared locale-independently: model names are not user text.
std::string foldCase(std::string_view text) { return lowercased(text, "en_US_POSIX"); }

std::optional<ClaudeUsageWindow> readWindow(const JsonReader& answer, const std::string& key) {
    const auto value = answer.optional(key);
    if (!value) return std::nullopt;
    if (!value->isObject()) value->fail("Expected an object");
    return ClaudeUsageWindow{value->optReal("utilization"), value->optString("resets_at")};
}

ClaudeUsageLimit readLimit(const JsonReader& value) {
    ClaudeUsageLimit limit;
    limit.kind = value.optString("kind");
    limit.percent = value.optReal("percent");
    limit.resetsAt = value.optString("resets_at");
    // A scope without a model is kept with its model unset; scopedWeeklyWindow passes over such an
    // entry.
    if (const auto scope = value.optional("scope")) {
        ClaudeUsageLimit::Scope result;
        if (const auto model = scope->optional("model")) {
            result.model = ClaudeUsageLimit::Scope::Model{model->optString("id"), model->optString("display_name")};
        }
        limit.scope = result;
    }
    return limit;
}

// "limits" only fills gaps, so anything wrong in it leaves the list empty instead of failing.
std::vector<ClaudeUsageLimit> readLimits(const JsonReader& answer) {
    // The list is all or nothing: if the second of three entries is mistyped, the first, already
    // read, is lost as well.
    try {
        std::vector<ClaudeUsageLimit> limits;
        for (const JsonReader& element : answer.at("limits").elements()) limits.push_back(readLimit(element));
        return limits;
    } catch (const JsonDecodeError&) {
        return {};
    }
}

std::optional<ClaudeUsageWindow> windowOrScoped(const JsonReader& answer, const std::string& key,
                                                const std::vector<ClaudeUsageLimit>& limits, std::string_view model) {
    // A window object under its own key wins even when it has no utilization; the limits are
    // consulted only when the key gives no window at all.
    if (auto window = readWindow(answer, key)) return window;
    return ClaudeUsageResponse::scopedWeeklyWindow(limits, model);
}

}  // namespace

std::optional<Date> ClaudeUsageWindow::resetDate() const {
    if (!resetsAt) return std::nullopt;
    return parseInternetDateTime(*resetsAt);
}

std::optional<ClaudeUsageResponse::ReportedWindow> ClaudeUsageResponse::firstReportedWindow() const {
    for (const auto* window :
         {&fiveHour, &sevenDay, &sevenDayOAuthApps, &sevenDayOpus, &sevenDaySonnet, &sevenDayCowork, &sevenDayFable}) {
        // The list order is the precedence. With no utilization for five hours and 40 for seven
        // days, the result is 40 with the seven-day reset. The test is for presence, not size, so
        // a utilization of 0 counts as reported.
        if (*window && (*window)->utilization) return ReportedWindow{*(*window)->utilization, (*window)->resetDate()};
    }
    return std::nullopt;
}

// Compares whole names apart from case: "OPUS" matches "Opus", but "Opus 4" does not. The first
// match is returned even if its percent is missing, and later entries for the same model are
// ignored.
std::optional<ClaudeUsageWindow> ClaudeUsageResponse::scopedWeeklyWindow(const std::vector<ClaudeUsageLimit>& limits,
                                                                         std::string_view model) {
    const std::string wanted = foldCase(model);
    for (const ClaudeUsageLimit& limit : limits) {
        // The checks run from the outside in, so the display name is dereferenced below only once
        // every level above it is known to exist.
        if (limit.kind != "weekly_scoped" || !limit.scope || !limit.scope->model || !limit.scope->model->displayName) {
            continue;
        }
        if (foldCase(*limit.scope->model->displayName) == wanted) {
            return ClaudeUsageWindow{limit.percent, limit.resetsAt};
        }
    }
    return std::nullopt;
}

ClaudeUsageResponse ClaudeUsageResponse::decode(std::string_view body) {
    const Json document = parseJson(body);
    return fromJson(JsonReader(document));
}

ClaudeUsageResponse ClaudeUsageResponse::fromJson(const JsonReader& answer) {
    if (!answer.isObject()) answer.fail("Expected an object");
    const std::vector<ClaudeUsageLimit> limits = readLimits(answer);

    ClaudeUsageResponse result;
    result.fiveHour = readWindow(answer, "five_hour");
    result.sevenDay = readWindow(answer, "seven_day");
    result.sevenDayOAuthApps = readWindow(answer, "seven_day_oauth_apps");
    result.sevenDayOpus = windowOrScoped(answer, "seven_day_opus", limits, "Opus");
    result.sevenDaySonnet = windowOrScoped(answer, "seven_day_sonnet", limits, "Sonnet");
    result.sevenDayCowork = readWindow(answer, "seven_day_cowork");
    result.sevenDayFable = windowOrScoped(answer, "seven_day_fable", limits, "Fable");
    if (const auto extra = answer.optional("extra_usage")) {
        // Extra usage may be absent, but once present it must be an object. Its enabled flag is
        // read as a required member, while the three amounts may be left out.
        if (!extra->isObject()) extra->fail("Expected an object");
        result.extraUsage = ClaudeExtraUsage{
            extra->boolean("is_enabled"),
            extra->optReal("monthly_limit"),
            extra->optReal("used_credits"),
            extra->optReal("utilization"),
        };
    }
    return result;
}

}  // namespace tallimo
