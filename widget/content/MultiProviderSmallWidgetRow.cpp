/*
 * Turns a usage entry into display rows, one per item and in the same order, with the text, meter
 * values and tints already worked out. The first matching branch decides a row: a missing reading,
 * then Qoder, DeepSeek, providers without their needed data, Cursor, and last the general case.
 * Fields a branch leaves alone keep the row's defaults. The helpers at the top supply the
 * percentage text and the provider checks, and updatedText picks the newest reading for the entry
 * as a whole.
 */
#include "widget/content/MultiProviderSmallWidgetRow.h"

#include <algorithm>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "widget/content/WidgetDateTexts.h"

namespace tallimo {
namespace {

// The preference picks the figure to show on a 0 to 100 scale, while formatPercent takes a
// fraction: a figure of 63 is passed as 0.63 and shown without decimals. With no figure the text
// is a dash, so that an unknown value doesn't read as zero.
std::string percentText(std::optional<double> used, UsageDisplayPreference preference, const std::string& locale) {
    const auto figure = shownPercentFigure(preference, used);
    if (!figure) return "\u2014";
    return formatPercent(*figure / 100, 0, locale);
}

// Only these three providers have a test of their own; the others count as available here. For two
// of them a usage record with an empty window list is treated like no record at all.
bool isUnavailable(const ProviderUsageItem& item) {
    const UsageSnapshot& s = item.snapshot;
    switch (item.provider) {
        case UsageProvider::musecode:
            return !s.primaryWindowSeconds;
        case UsageProvider::commandcode:
            return !s.commandCodeUsage || s.commandCodeUsage->windows.empty();
        case UsageProvider::antigravity:
            return !s.antigravityUsage || s.antigravityUsage->windows.empty();
        default:
            return false;
    }
}

// The weekly window takes precedence over the session window; with neither there is no value, and
// percentText shows a dash.
std::optional<double> miniMaxPercent(const UsageSnapshot& s) {
    if (!s.miniMaxUsage) return std::nullopt;
    if (s.miniMaxUsage->weekly) return s.miniMaxUsage->weekly->usedPercent;
    if (s.miniMaxUsage->session) return s.miniMaxUsage->session->usedPercent;
    return std::nullopt;
}

}  // namespace

std::vector<MultiProviderSmallWidgetRow> MultiProviderSmallWidgetRow::rows(const UsageEntry& entry,
                                                                           WidgetRenderColorScheme scheme,
                                                                           const std::string& locale,
                                                                           const std::string& timeZone,
                                                                           Date entryDate) {
    const auto pref = entry.highlightMetric;
    const std::string setUp = localized("Set up");
    // A row reads as one line: its figures and its reset time follow the language of the widgets'
    // reset words, not the desktop's alone ("63% · 2d 09:43", never "63 % · 2d 09:43").
    const std::string figures = textLocale("Reset at", locale);
    std::vector<MultiProviderSmallWidgetRow> out;
    for (const ProviderUsageItem& item : entry.items) {
        const UsageSnapshot& s = item.snapshot;
        MultiProviderSmallWidgetRow row;
        row.id = item.id.uuidString();
        row.provider = item.provider;
        row.title = item.name;
        row.isEnabled = item.hasToken;
        if (const auto missing = item.missingReadingText()) {
            // No service's answer: no figure and no meter, and why in place of the reset.
            row.value = "\u2014";
            row.resetText = *missing;
            row.showsProgress = false;
        } else if (item.provider == UsageProvider::qoder) {
            // Without a Qoder record the percentage stays empty, which gives a dash for an item
            // with a token and hides the meter below.
            const std::optional<double> q = s.qoderUsage ? s.qoderUsage->usedPercent : std::nullopt;
            row.value = item.hasToken ? percentText(q, pref, figures) : setUp;
            row.progress = meterFraction(pref, q);
            row.resetText = localized("Credits");
            row.showsProgress = q.has_value();
        } else if (item.provider == UsageProvider::deepseek) {
            if (!item.hasToken)
                row.value = setUp;
            else if (s.deepSeekBalance)
                row.value =
                    formatCurrency(s.deepSeekBalance->total.toDouble(), s.deepSeekBalance->currency, figures, 2, 2);
            else
                row.value = "\u2014";
            row.resetText = localized("Total balance");
            row.showsProgress = false;
        } else if (isUnavailable(item)) {
            // The token still matters here: an item without one asks to be set up, while one with
            // a token shows a dash.
            row.value = item.hasToken ? "\u2014" : setUp;
            row.resetText = localized("Unavailable");
            row.showsProgress = false;
        } else if (item.provider == UsageProvider::cursor) {
            // Cursor has two readings, shown side by side: with the used preference, 40 and 10
            // read as "40% / 10%". Either side can be a dash on its own.
            row.value = item.hasToken ? percentText(s.sessionUsedPercent, pref, figures) + " / " +
                                            percentText(s.apiUsedPercent, pref, figures)
                                      : setUp;
            row.progress = item.hasToken ? meterFraction(pref, s.sessionUsedPercent) : 0;
            row.secondaryProgress = item.hasToken ? meterFraction(pref, s.apiUsedPercent) : 0;
            row.barTitles = {"Auto", "API"};
            // The namespace is spelled out because inside this class the plain name finds the
            // row's resetText field, not the free function.
            row.resetText = item.hasToken ? ::tallimo::resetText(s.resetAt, figures, timeZone, entryDate) : setUp;
            row.tint = widgetTint(item.provider, scheme);
        } else {
            const double u = s.usedPercent;
            row.iconOriginalColors = usesOriginalIconColors(item.provider);
            const bool minimax = item.provider == UsageProvider::minimax;
            if (!item.hasToken)
                row.value = setUp;
            else
                row.value = percentText(minimax ? miniMaxPercent(s) : std::optional<double>(u), pref, figures);
            row.progress = item.hasToken ? meterFraction(pref, u) : 0;
            row.resetText = item.hasToken ? ::tallimo::resetText(s.resetAt, figures, timeZone, entryDate) : setUp;
            row.tint = widgetTint(item.provider, scheme);
            if (item.provider == UsageProvider::grok)
                row.trackOpacity = scheme == WidgetRenderColorScheme::light ? 0.18 : 0.1;
            if (item.provider == UsageProvider::claude) {
                row.includedTint = fableAccentColor();
                // The included part is drawn on a half scale and never passes the main bar. With
                // 60 used and a Fable figure of 80 it is min(0.6, 0.4) = 0.4; with 20 used it is
                // held to 0.2. It is left unset for other display preferences, without a token or
                // without the figure.
                if (item.hasToken && pref == UsageDisplayPreference::used && s.fableUsedPercent)
                    row.includedProgress =
                        std::min(std::clamp(u / 100, 0.0, 1.0), std::clamp(*s.fableUsedPercent / 100 * 0.5, 0.0, 0.5));
                if (item.hasToken) row.footerLeading = s.fableRemainingNote(locale);
            }
            // The meter depends on the same two windows as miniMaxPercent, so it is hidden when
            // neither exists.
            if (minimax) row.showsProgress = s.miniMaxUsage && (s.miniMaxUsage->weekly || s.miniMaxUsage->session);
            row.usesSegmentedScale = minimax || item.provider == UsageProvider::musecode;
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Takes the latest update time among the items and skips those without one: for 10:00, none and
// 10:05 it passes on 10:05. If no item has a time, the formatter gets an empty value.
std::string MultiProviderSmallWidgetRow::updatedText(const UsageEntry& entry, const std::string& locale, Date now) {
    std::optional<Date> latest;
    for (const auto& item : entry.items)
        if (item.snapshot.updatedAt && (!latest || *item.snapshot.updatedAt > *latest))
            latest = item.snapshot.updatedAt;
    // The qualified name reaches the free function, which this method of the same name would
    // otherwise hide.
    return ::tallimo::updatedText(latest, locale, now);
}

}  // namespace tallimo
