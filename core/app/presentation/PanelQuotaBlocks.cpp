/*
 * Decides what an account row shows for its service, starting from one constant table indexed by
 * the provider's enum value. The style lookup feeds both the row class and the block, and the line
 * builders then turn a usage snapshot and the optional metric selection into titled lines with a
 * percent and a reset time. Missing values stay empty in the lines and are not replaced by zero.
 * Nothing here keeps state between calls.
 */
#include "core/app/presentation/PanelQuotaBlocks.h"

#include <algorithm>
#include <array>

namespace tallimo {

namespace {

using Block = PanelQuotaBlock;

// One entry per service, in the order of UsageProvider.
constexpr std::array<PanelServiceStyle, kAllUsageProviders.size()> kStyles = {{
    /* codex */ {Block::windowBars, true, 0.2},
    /* claude */ {Block::claudeBars, true, 0.2},
    /* grok */ {Block::plainMeter, false, 0.1},
    /* antigravity */ {Block::windowBars, true, 0.2},
    /* kimi */ {Block::windowBars, true, 0.2},
    /* cursor */ {Block::cursorBars, true, 0.2},
    /* glm */ {Block::windowBars, true, 0.2},
    /* minimax */ {Block::windowBars, true, 0.2},
    /* qoder */ {Block::qoderBars, false, 0.2},
    /* deepseek */ {Block::deepSeekBalance, false, 0.2},
    /* opencodego */ {Block::windowBars, true, 0.2},
    /* musecode */ {Block::windowBars, true, 0.2},
    /* commandcode */ {Block::windowBars, true, 0.2},
}};
// An array with too few rows would still compile, with default styles at the end. This ties the
// size to the last enumerator, but it cannot see order: two swapped rows would pass and give each
// service the other's style.
static_assert(static_cast<std::size_t>(UsageProvider::commandcode) + 1 == kStyles.size());

}  // namespace

// The enum value is used as the index without a range check, so it must be a real enumerator. The
// reference points into the constant table and stays valid.
const PanelServiceStyle& PanelQuotaBlocks::style(UsageProvider provider) {
    return kStyles[static_cast<std::size_t>(provider)];
}

PanelServiceStyle PanelQuotaBlocks::style(std::optional<UsageProvider> provider) {
    if (provider) return style(*provider);
    return {Block::plainMeter, false, 0.2};
}

// Selectability is tested first, which is why Qoder counts as a single value although it has a
// block of its own. Among the rest, only the window block gives windowMetric; Claude and Cursor
// fall to ownBars.
AccountRowClass PanelQuotaBlocks::rowClass(std::optional<UsageProvider> provider) {
    const auto& serviceStyle = style(provider);
    if (!serviceStyle.hasSelectableMenuBarMetrics) return AccountRowClass::singleValue;
    return serviceStyle.block == Block::windowBars ? AccountRowClass::windowMetric : AccountRowClass::ownBars;
}

// Only the plain meter depends on the snapshot, because it has nothing to draw without a used
// percent. Other blocks are kept even when their values are missing.
PanelQuotaBlock PanelQuotaBlocks::block(std::optional<UsageProvider> provider,
                                        const ConnectionUsageSnapshot& snapshot) {
    const auto chosen = style(provider).block;
    if (chosen == Block::plainMeter && !snapshot.usedPercent) return Block::none;
    return chosen;
}

WindowMenuBarMetric PanelQuotaBlocks::defaultWindowMetric(UsageProvider provider) {
    switch (provider) {
        case UsageProvider::antigravity:
            return WindowMenuBarMetric::geminiSession;
        case UsageProvider::glm:
        case UsageProvider::minimax:
            return WindowMenuBarMetric::session;
        default:
            return WindowMenuBarMetric::weekly;
    }
}

std::vector<WindowMenuBarMetric> PanelQuotaBlocks::windowDisplayedMetrics(
    UsageProvider provider, const ConnectionUsageSnapshot& snapshot,
    const std::optional<MenuBarMetricSelection<WindowMenuBarMetric>>& selection) {
    auto metrics = offeredMetrics(provider, snapshot);
    // A chosen metric stays listed even while the snapshot has no value for it, so it can be unchosen.
    if (selection) {
        // Offered metrics keep their order and missing chosen ones follow. If the snapshot offers
        // session and the selection holds session and weekly, the result is session, weekly, with
        // no duplicate.
        for (const auto metric : selection->metrics) {
            if (std::find(metrics.begin(), metrics.end(), metric) == metrics.end()) metrics.push_back(metric);
        }
    }
    // Applies only when nothing is offered or chosen, and it guarantees callers at least one
    // metric.
    if (metrics.empty()) metrics.push_back(defaultWindowMetric(provider));
    return metrics;
}

std::vector<PanelMetricLine<WindowMenuBarMetric>> PanelQuotaBlocks::windowLines(
    UsageProvider provider, const ConnectionUsageSnapshot& snapshot,
    const std::optional<MenuBarMetricSelection<WindowMenuBarMetric>>& selection, const std::string& locale) {
    std::vector<PanelMetricLine<WindowMenuBarMetric>> lines;
    for (const auto metric : windowDisplayedMetrics(provider, snapshot, selection)) {
        // A metric listed only because it is chosen can have no percent or reset time here; the
        // line is still added.
        lines.push_back({metric, title(metric, provider, snapshot, locale), usedPercent(metric, snapshot, provider),
                         resetAt(metric, snapshot, provider), false});
    }
    // The credits belong to the whole snapshot, so they are attached once, to whichever line ended
    // up last.
    if (!lines.empty() && snapshot.resetCredits >= 1) lines.back().showsResetCredits = true;
    return lines;
}

std::vector<PanelMetricLine<CursorMenuBarMetric>> PanelQuotaBlocks::cursorLines(
    const ConnectionUsageSnapshot& snapshot) {
    // Auto and API share the snapshot's reset time, while Grok Bot has a separate one.
    return {
        {CursorMenuBarMetric::automatic, "Auto", snapshot.sessionUsedPercent, snapshot.resetAt, false},
        {CursorMenuBarMetric::api, "API", snapshot.apiUsedPercent, snapshot.resetAt, false},
        {CursorMenuBarMetric::grokBot, "Grok Bot", snapshot.botUsedPercent, snapshot.botResetAt, false},
    };
}

std::vector<PanelMetricLine<ClaudeMenuBarMetric>> PanelQuotaBlocks::claudeLines(
    const ConnectionUsageSnapshot& snapshot,
    const std::optional<MenuBarMetricSelection<ClaudeMenuBarMetric>>& selection, const std::string& locale) {
    // Without a selection nothing counts as chosen, so weekly and Fable then depend on their
    // values alone.
    const auto chosen = [&](ClaudeMenuBarMetric metric) { return selection && selection->contains(metric); };
    std::vector<PanelMetricLine<ClaudeMenuBarMetric>> lines;
    if (snapshot.weeklyUsedPercent || chosen(ClaudeMenuBarMetric::weekly)) {
        // A weekly line shown only because it is chosen must not carry a reset time, so that time
        // is dropped together with the missing percent.
        lines.push_back({ClaudeMenuBarMetric::weekly, title(ClaudeMenuBarMetric::weekly, locale),
                         snapshot.weeklyUsedPercent, snapshot.weeklyUsedPercent ? snapshot.resetAt : std::nullopt,
                         false});
    }
    // Added without a condition, so the Claude block has at least this line even for an empty
    // snapshot.
    lines.push_back({ClaudeMenuBarMetric::session, title(ClaudeMenuBarMetric::session, locale),
                     snapshot.sessionUsedPercent, snapshot.nearestResetAt, false});
    if (snapshot.fableUsedPercent || chosen(ClaudeMenuBarMetric::fable)) {
        lines.push_back({ClaudeMenuBarMetric::fable, title(ClaudeMenuBarMetric::fable, locale),
                         snapshot.fableUsedPercent, std::nullopt, false});
    }
    return lines;
}

}  // namespace tallimo
