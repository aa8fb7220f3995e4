/*
 * Decides what the status item says and where the parts of its wide image go. content() resolves
 * the connection's service, then takes either the chosen metrics or one value, and builds the
 * spoken text from the same helpers so that both agree. The caller measures the resulting texts
 * and hands their extents to imageGeometry, which returns positions only. For a square slot,
 * isSquareSlot and mostUrgentEntry reduce the entries to one. No state is kept between calls.
 */
#include "core/app/presentation/StatusItemLabelLayout.h"

#include <algorithm>
#include <cmath>

#include "core/app/presentation/PanelQuotaBlocks.h"
#include "core/app/presentation/UsageMetricLine.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/snapshots/SnapshotFormatting.h"

namespace tallimo {

namespace {

constexpr const char* kEmDash = "\u2014";

std::string joined(const std::vector<std::string>& parts) {
    std::string result;
    for (const auto& part : parts) {
        if (!result.empty()) result += ", ";
        result += part;
    }
    return result;
}

// Empty both without a connection and for a raw value that names no known service; content()
// treats the two alike and keeps the application icon.
std::optional<UsageProvider> providerOf(const StatusItemLabelInput& input) {
    if (!input.connection) return std::nullopt;
    return usageProviderFromRaw(input.connection->providerRaw);
}

}  // namespace

// This one flag steers metricEntries, accessibilityText and content, so the three cannot disagree
// about the form of a service.
bool StatusItemLabelLayout::hasSelectableMenuBarMetrics(UsageProvider provider) {
    return PanelQuotaBlocks::style(provider).hasSelectableMenuBarMetrics;
}

std::string StatusItemLabelLayout::valueText(std::optional<double> usedPercent, UsageDisplayPreference display) {
    const auto figure = shownPercentFigure(display, usedPercent);
    if (!figure) return kEmDash;
    return percentText(*figure);
}

std::vector<StatusItemMetricEntry> StatusItemLabelLayout::metricEntries(const StatusItemLabelInput& input) {
    std::vector<StatusItemMetricEntry> entries;
    const auto provider = providerOf(input);
    if (!provider || !hasSelectableMenuBarMetrics(*provider)) return entries;
    const auto& snapshot = input.snapshot;
    // The raw used percent travels beside the text, because mostUrgentEntry ranks by usage even
    // when the text shows what remains.
    const auto add = [&](std::string title, std::optional<double> percent) {
        entries.push_back({std::move(title), valueText(percent, input.display), percent});
    };
    // Claude and Cursor each have their own metric type and selection; the other selectable
    // services share windowMetrics. Entries follow the order of the selection.
    if (*provider == UsageProvider::claude) {
        for (const auto metric : input.claudeMetrics.metrics) {
            switch (metric) {
                case ClaudeMenuBarMetric::weekly:
                    add(title(metric, input.locale), snapshot.weeklyUsedPercent);
                    break;
                case ClaudeMenuBarMetric::session:
                    add(title(metric, input.locale), snapshot.sessionUsedPercent);
                    break;
                case ClaudeMenuBarMetric::fable:
                    add(title(metric, input.locale), snapshot.fableUsedPercent);
                    break;
            }
        }
    } else if (*provider == UsageProvider::cursor) {
        // Short names: the status image has room for a few letters only.
        for (const auto metric : input.cursorMetrics.metrics) {
            switch (metric) {
                case CursorMenuBarMetric::automatic:
                    add("Auto", snapshot.sessionUsedPercent);
                    break;
                case CursorMenuBarMetric::api:
                    add("API", snapshot.apiUsedPercent);
                    break;
                case CursorMenuBarMetric::grokBot:
                    add("Bot", snapshot.botUsedPercent);
                    break;
            }
        }
    } else {
        for (const auto metric : input.windowMetrics.metrics) {
            add(title(metric, *provider, snapshot, input.locale), usedPercent(metric, snapshot, *provider));
        }
    }
    return entries;
}

std::string StatusItemLabelLayout::singleMetricText(const StatusItemLabelInput& input) {
    // An empty provider compares unequal to deepseek, so a missing or unknown service also takes
    // the percent path.
    if (providerOf(input) != UsageProvider::deepseek) return valueText(input.snapshot.usedPercent, input.display);
    const auto& balance = input.snapshot.deepSeekBalance;
    if (!balance) return kEmDash;
    return formatCurrency(balance->total.toDouble(), balance->currency, input.locale, 2, 2);
}

std::string StatusItemLabelLayout::accessibilityText(const StatusItemLabelInput& input) {
    if (!input.connection) return "Tallimo";
    const auto& name = input.connection->name;
    const auto provider = providerOf(input);
    // A balance is neither used nor remaining, so DeepSeek returns before that closing word is
    // added.
    if (provider == UsageProvider::deepseek) {
        return joined({name, localized("Total balance", input.locale), singleMetricText(input)});
    }
    std::string value;
    if (!provider || !hasSelectableMenuBarMetrics(*provider)) {
        value = singleMetricText(input);
    } else {
        const auto entries = metricEntries(input);
        // With no metric chosen the name stands alone, without a dangling "Used" or "Remaining".
        if (entries.empty()) return name;
        std::vector<std::string> parts;
        for (const auto& entry : entries) parts.push_back(entry.title + " " + entry.value);
        value = joined(parts);
    }
    const char* word = input.display == UsageDisplayPreference::remaining ? "Remaining" : "Used";
    return joined({name, value, localized(word, input.locale)});
}

StatusItemLabelContent StatusItemLabelLayout::content(const StatusItemLabelInput& input) {
    StatusItemLabelContent content;
    // Set before the early return, so the application icon has a description too.
    content.accessibilityText = accessibilityText(input);
    const auto provider = providerOf(input);
    if (!provider) return content;
    content.provider = provider;
    if (hasSelectableMenuBarMetrics(*provider)) {
        content.form = StatusItemLabelForm::renderedImage;
        content.entries = metricEntries(input);
    } else {
        content.form = StatusItemLabelForm::iconAndText;
        content.singleValue = singleMetricText(input);
    }
    return content;
}

double StatusItemLabelLayout::fontSize(std::size_t entryCount) { return entryCount == 1 ? 13 : 9; }

StatusItemImageGeometry StatusItemLabelLayout::imageGeometry(StatusItemExtent icon,
                                                             const std::vector<StatusItemExtent>& titles,
                                                             const std::vector<StatusItemExtent>& values,
                                                             StatusItemExtent hundredPercent) {
    using Geometry = StatusItemImageGeometry;
    Geometry geometry;
    const std::size_t n = values.size();
    geometry.iconY = (Geometry::kHeight - icon.height) / 2;
    // Without values the image is just the icon; returning here also avoids dividing the height by
    // zero below.
    if (n == 0) {
        geometry.width = icon.width;
        return geometry;
    }
    geometry.drawsTitles = n != 1;
    if (geometry.drawsTitles) {
        double widest = 0;
        for (const auto& title : titles) widest = std::max(widest, title.width);
        geometry.titleColumn = std::ceil(widest) + Geometry::kTitleGap;
    }
    double widestValue = 0;
    for (const auto& value : values) widestValue = std::max(widestValue, value.width);
    // Two rows keep one width for every value up to "100%", so the tray does not jump.
    if (n != 1) widestValue = std::max(widestValue, hundredPercent.width);
    // Rounded up so that a fractional text width still fits its column.
    geometry.valueColumn = std::ceil(widestValue);
    geometry.textStart = icon.width + Geometry::kIconGap;
    geometry.width = geometry.textStart + geometry.titleColumn + geometry.valueColumn;

    const double rowHeight = Geometry::kHeight / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double rowTop = static_cast<double>(i) * rowHeight;
        if (geometry.drawsTitles) {
            // A value without a matching title still gets a title origin, at the middle of its
            // row, so both origin lists have the same length.
            const double titleHeight = i < titles.size() ? titles[i].height : 0;
            geometry.titleOrigins.push_back({geometry.textStart, rowTop + (rowHeight - titleHeight) / 2});
        }
        geometry.valueOrigins.push_back(
            {geometry.width - values[i].width, rowTop + (rowHeight - values[i].height) / 2});
    }
    return geometry;
}

bool StatusItemLabelLayout::isSquareSlot(int width, int height) {
    if (width <= 0 || height <= 0) return true;
    // The product comes before the integer division: at height 22 the limit is 33, so width 32 is
    // square and 33 is not.
    return width < height * 3 / 2;
}

std::optional<std::size_t> StatusItemLabelLayout::mostUrgentEntry(const std::vector<StatusItemMetricEntry>& entries) {
    if (entries.empty()) return std::nullopt;
    std::size_t best = 0;
    std::optional<double> bestPercent;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto percent = entries[i].usedPercent;
        // Absent, NaN and infinite percents cannot win. If none is usable, best stays 0 and the
        // first entry is shown.
        if (!percent || !std::isfinite(*percent)) continue;
        // The strict comparison leaves the earlier entry in place on a tie.
        if (!bestPercent || *percent > *bestPercent) {
            best = i;
            bestPercent = percent;
        }
    }
    return best;
}

}  // namespace tallimo
