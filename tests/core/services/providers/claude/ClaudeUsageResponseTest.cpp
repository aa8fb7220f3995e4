/*
 * Decodes hand-written JSON bodies with ClaudeUsageResponse::decode and compares the resulting
 * windows and extra usage with expected values. Decoding keeps a reset time as raw text, and
 * resetDate() turns it into a Date only when asked, so a bad time costs just the date while a
 * wrongly typed member fails the whole decode. The later tests cover the two steps built on
 * decoded windows: filling absent model windows from the "limits" list, and picking the first
 * window that reports a utilization.
 */
#include "core/services/providers/claude/ClaudeUsageResponse.h"

#include <gtest/gtest.h>

#include <string>

namespace tallimo {
namespace {

using Window = ClaudeUsageWindow;

const char* kReset = "2025-03-01T08:00:00Z";
// The same instant as kReset, in Unix seconds, so text and parsed forms can be checked against
// each other.
const Date kResetDate = Date::fromUnix(1740816000);

TEST(ClaudeUsageResponseTest, ReadsEveryWindowAndTheExtraUsage) {
    // The body mixes complete, partial, null and empty windows with unknown keys at both levels. A
    // null window decodes as absent, but {} decodes as a present window with neither member set,
    // and the fallback to "limits" depends on that difference.
    const auto answer = ClaudeUsageResponse::decode(R"({
        "five_hour": {"utilization": 12.5, "resets_at": "2025-03-01T08:00:00.5+00:00"},
        "seven_day": {"utilization": 40, "resets_at": "2025-03-01T08:00:00Z"},
        "seven_day_oauth_apps": null,
        "seven_day_opus": {"utilization": 1},
        "seven_day_sonnet": {},
        "seven_day_cowork": {"utilization": 2, "resets_at": null},
        "seven_day_fable": {"utilization": 3, "resets_at": "soon", "extra": [1, 2]},
        "extra_usage": {"is_enabled": true, "monthly_limit": 5000, "used_credits": 1234.5, "utilization": 24.69},
        "unknown_key": {"anything": true}
    })");
    // The reset text is kept exactly as sent, with its fraction and offset, rather than
    // normalised.
    EXPECT_EQ(answer.fiveHour, (Window{12.5, "2025-03-01T08:00:00.5+00:00"}));
    EXPECT_EQ(answer.sevenDay, (Window{40, kReset}));
    EXPECT_EQ(answer.sevenDayOAuthApps, std::nullopt);
    EXPECT_EQ(answer.sevenDayOpus, (Window{1, std::nullopt}));
    EXPECT_EQ(answer.sevenDaySonnet, (Window{}));
    EXPECT_EQ(answer.sevenDayCowork, (Window{2, std::nullopt}));
    EXPECT_EQ(answer.sevenDayFable, (Window{3, "soon"}));
    EXPECT_EQ(answer.extraUsage, (ClaudeExtraUsage{true, 5000, 1234.5, 24.69}));

    // The ".5" fraction survives parsing as half a second past kResetDate.
    EXPECT_EQ(answer.fiveHour->resetDate(), kResetDate.adding(0.5));
    // "soon" was accepted as a string while decoding, and it yields no date only here, when it is
    // parsed.
    EXPECT_EQ(answer.sevenDayFable->resetDate(), std::nullopt);
}

TEST(ClaudeUsageResponseTest, AnEmptyObjectHasNothingAndMinimalExtraUsageDecodes) {
    EXPECT_EQ(ClaudeUsageResponse::decode("{}"), ClaudeUsageResponse{});
    EXPECT_EQ(ClaudeUsageResponse::decode("{}").firstReportedWindow(), std::nullopt);
    // is_enabled is the one member extra usage cannot do without; the other three may be missing.
    EXPECT_EQ(ClaudeUsageResponse::decode(R"({"extra_usage": {"is_enabled": false}})").extraUsage,
              (ClaudeExtraUsage{false, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(ClaudeUsageResponseTest, WrongShapesFailTheWholeAnswer) {
    // Each body should throw by itself. Numbers are not read from strings or booleans, is_enabled
    // takes neither null nor 1, and a numeric resets_at is refused even though it could be a valid
    // Unix time.
    const char* bodies[] = {
        "not json",
        "[]",
        R"({"five_hour": 12})",
        R"({"seven_day": []})",
        R"({"five_hour": {"utilization": "12"}})",
        R"({"five_hour": {"utilization": true}})",
        R"({"seven_day_cowork": {"resets_at": 1740816000}})",
        R"({"extra_usage": {}})",
        R"({"extra_usage": {"is_enabled": null}})",
        R"({"extra_usage": {"is_enabled": 1}})",
        R"({"extra_usage": {"is_enabled": true, "monthly_limit": "5000"}})",
        R"({"extra_usage": "on"})",
    };
    for (const char* body : bodies) EXPECT_THROW(ClaudeUsageResponse::decode(body), JsonDecodeError) << body;
}

// The per-model weekly windows fall back to the "limits" list when their own key is absent.
TEST(ClaudeUsageResponseTest, ScopedWeeklyLimitsFillOnlyAbsentModelWindows) {
    // Builds one "limits" element as text. std::to_string writes 40 as 40.000000, which is still a
    // JSON number equal to 40. Kind and model are inserted unescaped, so they must not contain
    // quotes or backslashes.
    const auto limit = [](const std::string& kind, const std::string& model, double percent) {
        return R"({"kind": ")" + kind + R"(", "percent": )" + std::to_string(percent) + R"(, "resets_at": ")" + kReset +
               R"(", "scope": {"model": {"id": "m", "display_name": ")" + model + R"("}}})";
    };
    // The optionals come last so that a case can leave them out; an omitted one is nullopt,
    // meaning that window must stay absent. Their order is opus, sonnet, fable, cowork, which
    // differs from the order of the checks below.
    struct Case {
        const char* name;
        std::string extraKeys;  // besides "limits"
        std::string limits;
        std::optional<Window> opus, sonnet, fable, cowork;
    };
    // A fallback needs the kind to be exactly "weekly_scoped" and the whole display name to equal
    // the model name, ignoring case: "OPUS" fills opus, "Claude Opus" does not. Unlike a badly
    // shaped window, a badly shaped "limits" does not throw. It counts as empty, so the valid
    // Fable entry beside the string percent is lost too.
    const Case cases[] = {
        {"capital letters match", "", "[" + limit("weekly_scoped", "OPUS", 40) + "]", Window{40, kReset}},
        {"no substring match", "", "[" + limit("weekly_scoped", "Claude Opus", 40) + "]"},
        {"other kind", "", "[" + limit("weekly", "Opus", 40) + "]"},
        {"kind is case-sensitive", "", "[" + limit("Weekly_Scoped", "Opus", 40) + "]"},
        {"first match wins", "",
         "[" + limit("weekly_scoped", "Sonnet", 10) + "," + limit("weekly_scoped", "sonnet", 20) + "]", std::nullopt,
         Window{10, kReset}},
        {"never Cowork", "", "[" + limit("weekly_scoped", "Cowork", 5) + "]"},
        {"null window falls back", R"("seven_day_opus": null,)", "[" + limit("weekly_scoped", "Opus", 7) + "]",
         Window{7, kReset}},
        {"empty window blocks the fallback", R"("seven_day_opus": {},)", "[" + limit("weekly_scoped", "Opus", 7) + "]",
         Window{}},
        {"limits as object", "", R"({"a": 1})"},
        {"one bad element empties the list", "",
         "[" + limit("weekly_scoped", "Fable", 9) + R"(, {"kind": "weekly_scoped", "percent": "9"}])"},
        {"scope without model", "", R"([{"kind": "weekly_scoped", "percent": 3, "scope": {}}])"},
        {"all three", "",
         "[" + limit("weekly_scoped", "Fable", 9) + "," + limit("weekly_scoped", "opus", 8) + "," +
             limit("weekly_scoped", "Sonnet", 7) + "]",
         Window{8, kReset}, Window{7, kReset}, Window{9, kReset}},
    };
    for (const Case& c : cases) {
        // extraKeys is pasted directly before "limits", so a non-empty value has to end with its
        // own comma.
        const auto answer = ClaudeUsageResponse::decode("{" + c.extraKeys + R"("limits": )" + c.limits + "}");
        EXPECT_EQ(answer.sevenDayOpus, c.opus) << c.name;
        EXPECT_EQ(answer.sevenDaySonnet, c.sonnet) << c.name;
        EXPECT_EQ(answer.sevenDayFable, c.fable) << c.name;
        EXPECT_EQ(answer.sevenDayCowork, c.cowork) << c.name;
    }
    // A fallback percent that is absent stays absent.
    const auto noPercent = ClaudeUsageResponse::decode(
        R"({"limits": [{"kind": "weekly_scoped", "scope": {"model": {"display_name": "Opus"}}}]})");
    // The window still exists, because the limit matched, but it has no utilization.
    EXPECT_EQ(noPercent.sevenDayOpus, (Window{}));
}

TEST(ClaudeUsageResponseTest, FirstReportedWindowSkipsWindowsWithoutUtilization) {
    struct Case {
        const char* body;
        std::optional<ClaudeUsageResponse::ReportedWindow> expected;
    };
    // A utilization of 0 counts as reported; only an absent one is skipped. The order is fixed by
    // the code and not by the body: five_hour wins with 70 although seven_day_cowork is written
    // before it. An unparsable reset time leaves the date empty without disqualifying the window,
    // and windows filled from "limits" take part as well.
    const Case cases[] = {
        {R"({"five_hour": {}, "seven_day": {"utilization": 12, "resets_at": "2025-03-01T08:00:00Z"}})",
         ClaudeUsageResponse::ReportedWindow{12, kResetDate}},
        {R"({"seven_day_opus": {}, "seven_day_fable": {"utilization": 0, "resets_at": "2025-03-01 08:00:00"}})",
         ClaudeUsageResponse::ReportedWindow{0, std::nullopt}},
        {R"({"seven_day_cowork": {"utilization": 5}, "five_hour": {"utilization": 70}})",
         ClaudeUsageResponse::ReportedWindow{70, std::nullopt}},
        {R"({"limits": [{"kind": "weekly_scoped", "percent": 33, "scope": {"model": {"display_name": "Sonnet"}}}]})",
         ClaudeUsageResponse::ReportedWindow{33, std::nullopt}},
        {R"({"five_hour": {"resets_at": "2025-03-01T08:00:00Z"}})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClaudeUsageResponse::decode(c.body).firstReportedWindow(), c.expected) << c.body;
}

TEST(ClaudeUsageResponseTest, ResetDateAcceptsFractionAndOffsetsOnly) {
    struct Case {
        const char* text;
        std::optional<Date> expected;
    };
    // An offset is applied, so 09:00 at +01:00 is 08:00 UTC. A space in place of "T", or a missing
    // zone, gives no date instead of a guess at local time.
    const Case cases[] = {
        {"2025-03-01T08:00:00.250Z", kResetDate.adding(0.25)},
        {"2025-03-01T09:00:00+01:00", kResetDate},
        {"2025-03-01 08:00:00Z", std::nullopt},
        {"2025-03-01T08:00:00", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ((Window{std::nullopt, c.text}).resetDate(), c.expected) << c.text;
    EXPECT_EQ(Window{}.resetDate(), std::nullopt);
}

}  // namespace
}  // namespace tallimo
