#pragma once
// What a usage widget of any size shows of one connection: the windows as metrics, the reset
// credits and the service's palette, built from the first item of an entry by one builder per
// service. Plain values, built anew for every render.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "widget/content/UsageWidgetPalette.h"
#include "widget/timeline/UsageEntry.h"

namespace tallimo {

struct WidgetMetric {
    /// Unique within one content ("weekly", "session", "gemini-5h" …).
    std::string id;
    /// A key of the string table, or a text already composed in the current locale; views look it
    /// up again when they show it.
    std::string title;
    /// 0 to 100 as reported, not clamped; absent means unknown (an em dash and an empty meter).
    std::optional<double> usedPercent;
    std::optional<Date> resetAt;
    /// A second fill inside the meter (Claude's Fable share of the weekly window).
    std::optional<double> includedProgress;
    std::optional<RgbColor> includedTint;
    /// An extra line: Claude's Fable text, Qoder's credit amounts.
    std::optional<std::string> note;

    bool operator==(const WidgetMetric&) const = default;
};

struct ProviderWidgetContent {
    UsageEntry entry;
    std::vector<WidgetMetric> metrics;
    /// Codex and Grok only (also when 0).
    std::optional<std::int64_t> resetCredits;
    UsageWidgetPaletteFunction palette = &UsageWidgetPalette::standard;

    /// The connection drawn: the entry's first item (an empty one for an entry without items).
    const ProviderUsageItem& item() const;
    /// The metric with `id`, else nothing.
    const WidgetMetric* metric(const std::string& id) const;

    /// Picks the builder by the first item's service; `locale` formats Claude's and Qoder's numbers.
    static ProviderWidgetContent build(const UsageEntry& entry, const std::string& locale);
    /// An entry holding only `item`, with the date, scheme and highlight of `entry`: what the
    /// multi-connection views build each row's content from.
    static UsageEntry singleItemEntry(const UsageEntry& entry, const ProviderUsageItem& item);

    static ProviderWidgetContent buildCodex(const UsageEntry& entry);
    static ProviderWidgetContent buildClaude(const UsageEntry& entry, const std::string& locale);
    static ProviderWidgetContent buildGrok(const UsageEntry& entry);
    static ProviderWidgetContent buildKimi(const UsageEntry& entry);
    static ProviderWidgetContent buildCursor(const UsageEntry& entry);
    static ProviderWidgetContent buildGLM(const UsageEntry& entry);
    static ProviderWidgetContent buildMiniMax(const UsageEntry& entry);
    static ProviderWidgetContent buildMuseCode(const UsageEntry& entry);
    static ProviderWidgetContent buildOpenCodeGo(const UsageEntry& entry);
    static ProviderWidgetContent buildQoder(const UsageEntry& entry, const std::string& locale);
    static ProviderWidgetContent buildCommandCode(const UsageEntry& entry);
    static ProviderWidgetContent buildAntigravity(const UsageEntry& entry);
    static ProviderWidgetContent buildDeepSeek(const UsageEntry& entry);
};

/// Antigravity's windows grouped by model family: Gemini, then the other models ("Claude").
struct AntigravityWidgetPool {
    std::string name;
    std::optional<WidgetMetric> session;
    std::optional<WidgetMetric> weekly;

    /// The present ones of session and weekly, in that order.
    std::vector<WidgetMetric> metrics() const;
    /// Zero to two pools; of two metrics with one id the first wins, other ids are ignored.
    static std::vector<AntigravityWidgetPool> makePools(const std::vector<WidgetMetric>& metrics);
};

}  // namespace tallimo
