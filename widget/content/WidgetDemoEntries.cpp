/*
 * Builds sample entries with fixed figures for any list of services. widgetDemoEntry makes one
 * item per service through widgetDemoItem, which takes its figures from widgetDemoSnapshot. Dates
 * are offsets from the "now" passed in, so equal arguments give equal figures and dates. Each case
 * fills the snapshot fields that the service's builder in ProviderWidgetContent reads, and the two
 * have to change together.
 */
#include "widget/content/WidgetDemoEntries.h"

#include <cstdio>

namespace tallimo {
namespace {

constexpr double kHour = 3600;
constexpr double kDay = 86400;

// The service's order index plus one becomes the last group: index 0 ends in 000000000001.
// Changing the widget order therefore changes the ids.
Uuid demoId(UsageProvider provider) {
    // Fixed ids keep gallery renders and tests stable.
    char text[37];
    // The text is 36 characters plus the terminator, which fills the buffer exactly. The cast
    // matters because %d reads an int from the variable arguments.
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", static_cast<int>(widgetOrderIndex(provider)) + 1);
    return *Uuid::parse(text);
}

// The result is dereferenced unchecked, so pass only literals that are valid plain decimals.
Decimal decimal(const char* text) { return *Decimal::fromPlainText(text); }

}  // namespace

// The shared dates are set before the switch because several cases copy resetAt and nearestResetAt
// into their own windows.
UsageSnapshot widgetDemoSnapshot(UsageProvider provider, Date now) {
    UsageSnapshot s;
    s.updatedAt = now.adding(-4 * 60);
    s.resetAt = now.adding(3 * kDay + 5 * kHour);
    s.nearestResetAt = now.adding(2 * kHour + 14 * 60);
    switch (provider) {
        case UsageProvider::codex:
            s.usedPercent = 38;
            s.sessionUsedPercent = 62;
            s.resetCredits = 2;
            break;
        case UsageProvider::claude:
            s.usedPercent = 64;
            s.sessionUsedPercent = 27;
            s.fableUsedPercent = 46;
            break;
        case UsageProvider::grok:
            s.usedPercent = 71;
            s.resetCredits = 1;
            break;
        case UsageProvider::kimi:
            s.usedPercent = 42;
            s.sessionUsedPercent = 73;
            s.shortWindowSeconds = 18000;
            s.primaryWindowSeconds = 604800;
            break;
        // usedPercent is not set: buildCursor reads the session, API and bot figures instead, and
        // the bot has its own reset date.
        case UsageProvider::cursor:
            s.sessionUsedPercent = 21;
            s.apiUsedPercent = 46;
            s.botUsedPercent = 68;
            s.botResetAt = now.adding(9 * kHour);
            break;
        case UsageProvider::glm:
            s.usedPercent = 33;
            s.sessionUsedPercent = 58;
            break;
        case UsageProvider::minimax:
            s.usedPercent = 29;
            s.miniMaxUsage = MiniMaxUsage{"Plus", MiniMaxUsageWindow{29, s.resetAt},
                                          MiniMaxUsageWindow{54, s.nearestResetAt}, false};
            break;
        case UsageProvider::qoder: {
            QoderUsage usage;
            s.usedPercent = 37.2;
            usage.userID = "demo";
            usage.plan = "Pro";
            usage.usedPercent = 37.2;
            usage.expiresAt = now.adding(19 * kDay);
            // The amounts agree with the percentages: 744 of 2000 is 37.2 with 1256 left, and 120
            // of 500 is 24 with 380 left. Keep them in step when editing.
            usage.quotas = {QoderQuota{QoderQuota::Kind::plan, 744, 2000, 1256, 37.2},
                            QoderQuota{QoderQuota::Kind::addOn, 120, 500, 380, 24}};
            s.qoderUsage = usage;
            break;
        }
        case UsageProvider::deepseek:
            // The second and third amounts add up to the first: 10.00 and 32.75 make 42.75.
            s.deepSeekBalance = DeepSeekBalance{"USD", decimal("42.75"), decimal("10.00"), decimal("32.75"), true};
            break;
        case UsageProvider::opencodego:
            s.usedPercent = 31;
            s.openCodeGoUsage = OpenCodeGoUsage{{{OpenCodeGoWindowKind::session, 48, s.nearestResetAt},
                                                 {OpenCodeGoWindowKind::weekly, 31, s.resetAt},
                                                 {OpenCodeGoWindowKind::monthly, 17, now.adding(17 * kDay)}}};
            break;
        case UsageProvider::musecode:
            s.usedPercent = 26;
            // Needed for the weekly figure to appear, since buildMuseCode withholds it when this
            // length is absent.
            s.primaryWindowSeconds = 604800;
            s.sessionUsedPercent = 44;
            s.shortWindowSeconds = 18000;
            break;
        case UsageProvider::commandcode: {
            s.usedPercent = 52;
            CommandCodeUsage usage;
            usage.windows = {{CommandCodeWindowKind::session, 36, s.nearestResetAt},
                             {CommandCodeWindowKind::weekly, 52, s.resetAt},
                             {CommandCodeWindowKind::monthly, 19, now.adding(21 * kDay)}};
            s.commandCodeUsage = usage;
            break;
        }
        case UsageProvider::antigravity:
            s.usedPercent = 41;
            // All four kinds are present, so makePools yields both pools, each with a session and
            // a weekly window.
            s.antigravityUsage = AntigravityUsage{{{AntigravityWindowKind::geminiSession, 24, s.nearestResetAt},
                                                   {AntigravityWindowKind::geminiWeekly, 41, s.resetAt},
                                                   {AntigravityWindowKind::otherSession, 57, s.nearestResetAt},
                                                   {AntigravityWindowKind::otherWeekly, 66, s.resetAt}},
                                                  std::nullopt};
            break;
    }
    return s;
}

ProviderUsageItem widgetDemoItem(UsageProvider provider, Date now) {
    return {demoId(provider), provider, displayName(provider), widgetDemoSnapshot(provider, now), true,
            appURL(provider)};
}

// Items follow the order of the list. Naming a service twice gives two items with the same id,
// because demoId depends on the service alone.
UsageEntry widgetDemoEntry(const std::vector<UsageProvider>& providers, Date now, WidgetColorScheme colorScheme,
                           UsageDisplayPreference highlightMetric) {
    UsageEntry entry{now, colorScheme, highlightMetric, {}};
    for (const auto provider : providers) entry.items.push_back(widgetDemoItem(provider, now));
    return entry;
}

}  // namespace tallimo
