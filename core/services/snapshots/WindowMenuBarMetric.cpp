/*
 * Answers, for a metric, a service and a snapshot, which percent, reset date and title to show.
 * Antigravity, Command Code and OpenCode Go are read from the window list inside the snapshot, the
 * other services from its flat fields. usedPercent() decides whether a metric exists at all:
 * resetAt() asks it first, and offeredMetrics() uses it to filter the service's candidates. The
 * raw strings join the metrics to the window kinds of the list-based services, so they serve as
 * more than a storage format.
 */
#include "core/services/snapshots/WindowMenuBarMetric.h"

#include "core/platform/Localization.h"
#include "core/platform/RawValues.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

namespace {

// The window lookups below pass these strings to the services' own kind parsers. Changing one
// therefore breaks that lookup as well as choices already stored under the old string.
constexpr RawValueTable<WindowMenuBarMetric, 8> kWindowMetrics = {{
    {WindowMenuBarMetric::weekly, "weekly"},
    {WindowMenuBarMetric::session, "session"},
    {WindowMenuBarMetric::monthly, "monthly"},
    {WindowMenuBarMetric::mcp, "mcp"},
    {WindowMenuBarMetric::geminiSession, "gemini-5h"},
    {WindowMenuBarMetric::geminiWeekly, "gemini-weekly"},
    {WindowMenuBarMetric::otherSession, "3p-5h"},
    {WindowMenuBarMetric::otherWeekly, "3p-weekly"},
}};

// GLM and MiniMax report a lone 5-hour window as the headline; Kimi does when it has neither a
// weekly nor a monthly window. Their session metric then reads the headline fields.
bool sessionFallsBackToHeadline(UsageProvider provider, const ConnectionUsageSnapshot& snapshot) {
    // Kimi with a monthly window but no weekly one does not fall back: its headline is then not
    // the 5-hour window, and session reads its own fields.
    switch (provider) {
        case UsageProvider::glm:
        case UsageProvider::minimax:
            return !snapshot.weeklyUsedPercent.has_value();
        case UsageProvider::kimi:
            return !snapshot.weeklyUsedPercent.has_value() && !snapshot.monthlyUsedPercent.has_value();
        default:
            return false;
    }
}

// The order here is the order in which offeredMetrics() returns them. A list may name metrics the
// service lacks at the moment, since those without a percent are dropped there.
std::vector<WindowMenuBarMetric> candidates(UsageProvider provider) {
    using M = WindowMenuBarMetric;
    switch (provider) {
        case UsageProvider::antigravity:
            return {M::geminiSession, M::geminiWeekly, M::otherSession, M::otherWeekly};
        case UsageProvider::kimi:
            return {M::weekly, M::monthly, M::session, M::mcp};
        case UsageProvider::commandcode:
            return {M::session, M::weekly, M::monthly};
        default:
            return {M::weekly, M::session, M::monthly, M::mcp};
    }
}

}  // namespace

std::string_view rawValue(WindowMenuBarMetric metric) { return rawValueIn(kWindowMetrics, metric); }

std::optional<WindowMenuBarMetric> windowMenuBarMetricFromRaw(std::string_view raw) {
    return valueForRaw(kWindowMetrics, raw);
}

std::optional<CommandCodeUsage::Window> commandCodeWindow(WindowMenuBarMetric metric,
                                                          const ConnectionUsageSnapshot& snapshot) {
    // Goes from metric to kind through the shared raw string: "weekly" finds the weekly kind,
    // while "mcp" or "gemini-5h" finds none and gives nothing. The result can also be empty when
    // the kind exists but the list has no such window.
    const auto kind = commandCodeWindowKindFromRaw(rawValue(metric));
    if (!kind || !snapshot.commandCodeUsage) return std::nullopt;
    return snapshot.commandCodeUsage->window(*kind);
}

std::optional<OpenCodeGoUsage::Window> openCodeGoWindow(WindowMenuBarMetric metric,
                                                        const ConnectionUsageSnapshot& snapshot) {
    const auto kind = openCodeGoWindowKindFromRaw(rawValue(metric));
    if (!kind || !snapshot.openCodeGoUsage) return std::nullopt;
    return snapshot.openCodeGoUsage->window(*kind);
}

std::optional<AntigravityUsage::Window> antigravityWindow(WindowMenuBarMetric metric,
                                                          const ConnectionUsageSnapshot& snapshot) {
    // Same route through the raw string, so the table's "gemini-5h", "gemini-weekly", "3p-5h" and
    // "3p-weekly" have to match the strings of the Antigravity kinds.
    const auto kind = antigravityWindowKindFromRaw(rawValue(metric));
    if (!kind || !snapshot.antigravityUsage) return std::nullopt;
    return snapshot.antigravityUsage->window(*kind);
}

std::optional<double> usedPercent(WindowMenuBarMetric metric, const ConnectionUsageSnapshot& snapshot,
                                  UsageProvider provider) {
    // These three services return here even when the window is missing. They do not fall through
    // to the flat fields, which may hold a percent taken from a window by its list position.
    switch (provider) {
        case UsageProvider::antigravity:
            if (auto window = antigravityWindow(metric, snapshot)) return window->usedPercent;
            return std::nullopt;
        case UsageProvider::commandcode:
            if (auto window = commandCodeWindow(metric, snapshot)) return window->usedPercent;
            return std::nullopt;
        case UsageProvider::opencodego:
            if (auto window = openCodeGoWindow(metric, snapshot)) return window->usedPercent;
            return std::nullopt;
        default:
            break;
    }
    switch (metric) {
        case WindowMenuBarMetric::weekly:
            return snapshot.weeklyUsedPercent;
        case WindowMenuBarMetric::session:
            // Uses the same test as resetAt(), so that percent and date come from the same window.
            return sessionFallsBackToHeadline(provider, snapshot) ? snapshot.usedPercent : snapshot.sessionUsedPercent;
        case WindowMenuBarMetric::monthly:
            // The service is checked as well as the field: a monthly percent in another service's
            // snapshot is not shown through this path.
            return provider == UsageProvider::kimi ? snapshot.monthlyUsedPercent : std::nullopt;
        case WindowMenuBarMetric::mcp:
            return provider == UsageProvider::glm ? snapshot.mcpUsedPercent : std::nullopt;
        // The Gemini and third-party metrics have no flat fields, so outside Antigravity they give
        // nothing.
        default:
            return std::nullopt;
    }
}

std::optional<Date> resetAt(WindowMenuBarMetric metric, const ConnectionUsageSnapshot& snapshot,
                            UsageProvider provider) {
    // Needed because the headline date can belong to another window. MiniMax with a lone 5-hour
    // window has resetAt set but no weekly percent: weekly must give no date here, while session
    // gives that very date.
    if (!usedPercent(metric, snapshot, provider)) return std::nullopt;
    switch (provider) {
        case UsageProvider::antigravity:
            if (auto window = antigravityWindow(metric, snapshot)) return window->resetsAt;
            return std::nullopt;
        case UsageProvider::commandcode:
            if (auto window = commandCodeWindow(metric, snapshot)) return window->resetsAt;
            return std::nullopt;
        case UsageProvider::opencodego:
            if (auto window = openCodeGoWindow(metric, snapshot)) return window->resetsAt;
            return std::nullopt;
        default:
            break;
    }
    switch (metric) {
        case WindowMenuBarMetric::weekly:
            // Weekly has no reset field of its own and reads the headline's.
            return snapshot.resetAt;
        case WindowMenuBarMetric::session:
            return sessionFallsBackToHeadline(provider, snapshot) ? snapshot.resetAt : snapshot.nearestResetAt;
        case WindowMenuBarMetric::monthly:
            // No check of the service is needed for this and the next case, since the guard at the
            // top has already turned away services that show no such percent.
            return snapshot.monthlyResetAt;
        case WindowMenuBarMetric::mcp:
            return snapshot.mcpResetAt;
        default:
            return std::nullopt;
    }
}

std::string title(WindowMenuBarMetric metric, UsageProvider provider, const ConnectionUsageSnapshot& snapshot,
                  const std::string& locale) {
    // The family words name model groups and read the same in every language.
    static constexpr std::string_view kSeparator = " \u00b7 ";
    // These titles depend on the metric alone. Session is the exception: its name depends on the
    // service, so it leaves this switch for the next one.
    switch (metric) {
        case WindowMenuBarMetric::weekly:
            return localized("Weekly", locale);
        case WindowMenuBarMetric::monthly:
            return localized("Monthly", locale);
        case WindowMenuBarMetric::mcp:
            return "MCP";
        case WindowMenuBarMetric::geminiSession:
            return std::string("Gemini") + std::string(kSeparator) + localized("5 hour", locale);
        case WindowMenuBarMetric::geminiWeekly:
            return std::string("Gemini") + std::string(kSeparator) + localized("Weekly", locale);
        case WindowMenuBarMetric::otherSession:
            return std::string("Claude") + std::string(kSeparator) + localized("5 hour", locale);
        case WindowMenuBarMetric::otherWeekly:
            return std::string("Claude") + std::string(kSeparator) + localized("Weekly", locale);
        case WindowMenuBarMetric::session:
            break;
    }
    switch (provider) {
        case UsageProvider::glm:
        case UsageProvider::minimax:
        case UsageProvider::opencodego:
        case UsageProvider::commandcode:
            return localized("5 hour", locale);
        case UsageProvider::kimi:
        case UsageProvider::musecode:
            // The label follows the window length the snapshot reports, and the locale is not
            // passed on.
            return shortWindowLabel(snapshot.shortWindowSeconds);
        default:
            // Prefers the label of the row with the id "session", so that title and row read
            // alike; the general word serves snapshots without such a row.
            for (const auto& row : snapshot.rows)
                if (row.id == "session") return row.label;
            return localized("Session", locale);
    }
}

std::vector<WindowMenuBarMetric> offeredMetrics(UsageProvider provider, const ConnectionUsageSnapshot& snapshot) {
    std::vector<WindowMenuBarMetric> offered;
    // Tests whether a percent is present, not its size, so a window at 0 percent is still offered.
    // The result is empty when no candidate has one.
    for (auto metric : candidates(provider))
        if (usedPercent(metric, snapshot, provider)) offered.push_back(metric);
    return offered;
}

}  // namespace tallimo
