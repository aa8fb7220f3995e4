/*
 * Turns an account into the finished content of its card. The most urgent window is picked first,
 * and the header figure, the remaining lanes and the no-data notice all depend on that pick.
 * Detail rows are filtered and then converted to the chosen display form, while the failure's kind
 * decides which button is offered and whether it works. Nothing is kept between calls: the moment,
 * the demo flag and the locale all come in as arguments.
 */
#include "core/app/presentation/QuotaCardModel.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/app/presentation/AgeText.h"
#include "core/app/presentation/UsageMetricLine.h"
#include "core/platform/Localization.h"
#include "core/services/snapshots/SnapshotFormatting.h"

namespace tallimo {

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Rows whose percentage already shows as a lane.
constexpr std::array<std::string_view, 9> kLaneRowIds = {"session", "weekly",   "week",  "month",  "auto",
                                                         "api",     "grok-bot", "total", "credits"};

}  // namespace

// Filters by row id and, for lane rows, also by the shape of the value. The original order is
// kept.
std::vector<UsageInfoRow> QuotaCardModel::detailRows(const std::vector<UsageInfoRow>& rows) {
    std::vector<UsageInfoRow> kept;
    for (const auto& row : rows) {
        if (row.id == "plan" || row.id == "updated" || row.id == "reset" || endsWith(row.id, "-reset")) continue;
        const bool laneRow = std::find(kLaneRowIds.begin(), kLaneRowIds.end(), row.id) != kLaneRowIds.end();
        // Both conditions are needed: a "credits" row reading "63%" is dropped because a lane
        // shows it, but one reading "12.50" stays, since no lane carries that amount.
        if (laneRow && endsWith(row.value, "%")) continue;
        kept.push_back(row);
    }
    return kept;
}

// Label and value fall back separately, so a row with only a remaining value shows it beside its
// ordinary label.
QuotaDetailLine QuotaCardModel::detailLine(const UsageInfoRow& row, UsageDisplayPreference display) {
    const bool remaining = display == UsageDisplayPreference::remaining;
    return {row.id, remaining && row.remainingLabel ? *row.remainingLabel : row.label,
            remaining && row.remainingValue ? *row.remainingValue : row.value};
}

std::vector<QuotaWindow> QuotaCardModel::otherWindowsOf(const std::vector<QuotaWindow>& windows,
                                                        const std::optional<QuotaWindow>& mostUrgent) {
    std::vector<QuotaWindow> others;
    // Compares ids, not positions or whole windows, so any window sharing the urgent one's id is
    // left out as well.
    for (const auto& window : windows)
        if (!mostUrgent || window.id != mostUrgent->id) others.push_back(window);
    return others;
}

std::string QuotaCardModel::actionTitle(QuotaAccountAction action, const std::string& locale) {
    switch (action) {
        case QuotaAccountAction::rename:
            return localized("Rename\u2026", locale);
        case QuotaAccountAction::reconnect:
            return localized("Reconnect", locale);
        case QuotaAccountAction::disconnect:
            return localized("Disconnect\u2026", locale);
    }
    // Reached only for a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new action lacks a title.
    return {};
}

// Borrows the menu's title for reconnecting, so the button and the menu entry cannot drift apart
// in wording.
std::string QuotaCardModel::failureActionTitle(QuotaFailureAction action, const std::string& locale) {
    return action == QuotaFailureAction::reconnect ? actionTitle(QuotaAccountAction::reconnect, locale)
                                                   : localized("Try Again", locale);
}

QuotaCardModel QuotaCardModel::make(const QuotaAccount& account, UsageDisplayPreference display, Date now,
                                    bool isDemoMode, const std::string& locale) {
    const auto& snapshot = account.snapshot;
    QuotaCardModel card;
    card.isDeepSeek = account.provider == UsageProvider::deepseek;
    card.mostUrgent = QuotaWindow::mostUrgent(account.windows, now);
    card.otherWindows = otherWindowsOf(account.windows, card.mostUrgent);
    card.failureMessage = snapshot.errorMessage;
    card.lanesDimmed = snapshot.errorMessage.has_value();

    // The branches run in priority order: a balance beats a percentage, and a percentage beats the
    // busy indicator. An account that is refreshing but still has a used percent therefore keeps
    // its figure. A DeepSeek account without a balance falls through to the later branches, and if
    // none applies the figure keeps its kind none.
    if (card.isDeepSeek && snapshot.deepSeekBalance) {
        // The amount reads in the language of its caption, as the panel's does.
        constexpr const char* kCaption = "Total balance";
        card.figure = {QuotaHeaderFigure::Kind::balance,
                       formatCurrency(snapshot.deepSeekBalance->total.toDouble(), snapshot.deepSeekBalance->currency,
                                      textLocale(kCaption, locale), 2, 2),
                       localized(kCaption, locale), card.lanesDimmed};
    } else if (card.mostUrgent && card.mostUrgent->usedPercent) {
        // Only the value and caption of this line are used, so it is built without a reset time.
        const auto line = usageMetricLine({card.mostUrgent->usedPercent, std::nullopt, std::nullopt, display}, locale,
                                          currentTimeZone(), now);
        card.figure = {QuotaHeaderFigure::Kind::percent, line.valueText, line.caption, card.lanesDimmed};
    } else if (snapshot.isLoading) {
        // Never dimmed, because there is no earlier figure here that could be out of date.
        card.figure = {QuotaHeaderFigure::Kind::progress, {}, localized("Refreshing usage", locale), false};
    }

    // An empty card needs an explanation only when nothing else gives one, so loading, an error
    // and DeepSeek each suppress the notice.
    card.showsNoData = !card.mostUrgent && !snapshot.isLoading && !snapshot.errorMessage && !card.isDeepSeek;
    // A fixed locale keeps the badge the same in every interface language; Turkish rules, for
    // instance, would turn "i" into a dotted capital.
    if (const auto plan = snapshot.planName()) card.planBadge = uppercased(*plan, "en_US_POSIX");
    for (const auto& row : detailRows(snapshot.rows)) card.detailLines.push_back(detailLine(row, display));
    if (snapshot.lastUpdated) {
        card.updatedText = updatedAgoText(*snapshot.lastUpdated, now, locale);
    }
    card.showsResetCredits = snapshot.resetCredits > 0 || account.provider == UsageProvider::grok;
    // Chosen by the failure's kind, never its (localised) words.
    if (snapshot.errorMessage && snapshot.failureKind == UsageFailureKind::refusedCredential)
        card.failureAction = QuotaFailureAction::reconnect;
    // Must follow the choice of failure action above. Reconnecting stays possible during a
    // refresh, while trying again has to wait until loading ends. The flag does not look at
    // whether there is an error at all.
    card.canRetry = !isDemoMode && (card.failureAction == QuotaFailureAction::reconnect || !snapshot.isLoading);
    card.menuEnabled = !isDemoMode;
    return card;
}

}  // namespace tallimo
