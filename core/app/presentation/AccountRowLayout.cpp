/*
 * Works out what an account row shows from its provider and usage snapshot, as plain values
 * without drawing anything. The functions keep no state and can be called in any order.
 */
#include "core/app/presentation/AccountRowLayout.h"

#include "core/app/presentation/PanelQuotaBlocks.h"
#include "core/app/presentation/UsageMetricLine.h"
#include "core/platform/Localization.h"

namespace tallimo {

AccountRowHeadline AccountRowLayout::headline(std::optional<UsageProvider> provider,
                                              const ConnectionUsageSnapshot& snapshot, UsageDisplayPreference display,
                                              const std::string& locale) {
    AccountRowHeadline headline;
    // Kept as the untranslated key, because textLocale needs it below to choose the language of
    // the value.
    const char* caption = "Total balance";
    if (provider == UsageProvider::deepseek) {
        headline.caption = localized(caption, locale);
    } else {
        caption = display == UsageDisplayPreference::used ? "Used" : "Left";
        headline.caption = localized(caption, locale);
    }
    // Any figure already at hand wins over the spinner, so a refresh does not blank a row that has
    // a value. The caption is set by now and stays visible beside the spinner.
    if (snapshot.isLoading && !snapshot.usedPercent && !snapshot.deepSeekBalance && !snapshot.qoderUsage) {
        headline.showsProgress = true;
        return headline;
    }
    if (snapshot.deepSeekBalance) {
        const auto& balance = *snapshot.deepSeekBalance;
        headline.value = formatCurrency(balance.total.toDouble(), balance.currency, textLocale(caption, locale), 2, 2);
    } else {
        // The figure reads in the language of its caption.
        headline.value =
            percentFigureText(shownPercentFigure(display, snapshot.usedPercent), textLocale(caption, locale));
    }
    return headline;
}

AccountRowFooter AccountRowLayout::footer(std::optional<UsageProvider> provider,
                                          const ConnectionUsageSnapshot& snapshot) {
    AccountRowFooter footer;
    const auto rowClass = PanelQuotaBlocks::rowClass(provider);
    const bool isGrok = provider == UsageProvider::grok;
    footer.showsResetLine = rowClass == AccountRowClass::singleValue && snapshot.resetAt.has_value();
    // Grok gets the badge even with no credits; other providers need at least one.
    footer.showsCreditBadge = isGrok || snapshot.resetCredits >= 1;
    // Window-based blocks list the credits under their last line instead.
    footer.shown =
        footer.showsResetLine || isGrok || (snapshot.resetCredits >= 1 && rowClass != AccountRowClass::windowMetric);
    return footer;
}

std::optional<std::string> AccountRowLayout::planBadgeTitle(const ConnectionUsageSnapshot& snapshot) {
    const auto plan = snapshot.planName();
    if (!plan) return std::nullopt;
    // A fixed locale avoids language-specific casing, such as Turkish turning "i" into a dotted
    // capital.
    return uppercased(*plan, "en_US_POSIX");
}

// In a row 300 points wide, clicks left of 232 open the account. An unmeasured width of 0 puts the
// limit at -68, which no click inside the row can reach.
bool AccountRowLayout::clickOpensAccount(double x, double rowWidth) { return x < rowWidth - kTrailingButtonZone; }

}  // namespace tallimo
