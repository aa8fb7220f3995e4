#pragma once
// Which metrics the status item shows for one kind of service: an ordered list of at most two,
// without duplicates, possibly empty (the user chose to show none). One template serves the Claude,
// Cursor and window-based metric enumerations.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/snapshots/ClaudeMenuBarMetric.h"
#include "core/services/snapshots/CursorMenuBarMetric.h"
#include "core/services/snapshots/WindowMenuBarMetric.h"

namespace tallimo {

/// How a metric enumeration reads and writes its stored raw values.
template <class Metric>
struct MenuBarMetricCoding;

template <>
struct MenuBarMetricCoding<ClaudeMenuBarMetric> {
    static std::optional<ClaudeMenuBarMetric> fromRaw(std::string_view raw) { return claudeMenuBarMetricFromRaw(raw); }
    static std::string_view raw(ClaudeMenuBarMetric metric) { return rawValue(metric); }
};

template <>
struct MenuBarMetricCoding<CursorMenuBarMetric> {
    static std::optional<CursorMenuBarMetric> fromRaw(std::string_view raw) { return cursorMenuBarMetricFromRaw(raw); }
    static std::string_view raw(CursorMenuBarMetric metric) { return rawValue(metric); }
};

template <>
struct MenuBarMetricCoding<WindowMenuBarMetric> {
    static std::optional<WindowMenuBarMetric> fromRaw(std::string_view raw) { return windowMenuBarMetricFromRaw(raw); }
    static std::string_view raw(WindowMenuBarMetric metric) { return rawValue(metric); }
};

template <class Metric>
struct MenuBarMetricSelection {
    using Coding = MenuBarMetricCoding<Metric>;
    static constexpr std::size_t kMaximumCount = 2;

    std::vector<Metric> metrics;

    MenuBarMetricSelection() = default;
    explicit MenuBarMetricSelection(std::vector<Metric> chosen) : metrics(std::move(chosen)) {}

    /// The selection from what the preferences hold. No stored list: the legacy single value when
    /// it is recognised, else the fallback. A stored empty list stays empty. Otherwise the first two
    /// distinct recognised entries, or the fallback when none is recognised.
    MenuBarMetricSelection(const std::optional<std::vector<std::string>>& stored,
                           const std::optional<std::string>& legacy, Metric fallback) {
        if (!stored) {
            const auto legacyMetric = legacy ? Coding::fromRaw(*legacy) : std::nullopt;
            metrics = {legacyMetric.value_or(fallback)};
            return;
        }
        if (stored->empty()) return;
        for (const auto& raw : *stored) {
            const auto metric = Coding::fromRaw(raw);
            if (!metric || contains(*metric)) continue;
            metrics.push_back(*metric);
            if (metrics.size() == kMaximumCount) break;
        }
        if (metrics.empty()) metrics = {fallback};
    }

    bool contains(Metric metric) const { return std::find(metrics.begin(), metrics.end(), metric) != metrics.end(); }

    /// A chosen metric is removed; another one is appended while fewer than two are chosen.
    void toggle(Metric metric) {
        if (contains(metric)) {
            std::erase(metrics, metric);
        } else if (metrics.size() < kMaximumCount) {
            metrics.push_back(metric);
        }
    }

    /// Whether toggle() would change anything.
    bool canToggle(Metric metric) const { return contains(metric) || metrics.size() < kMaximumCount; }

    /// The stored form: the raw values in order.
    std::vector<std::string> rawValues() const {
        std::vector<std::string> raws;
        raws.reserve(metrics.size());
        for (const auto metric : metrics) raws.emplace_back(Coding::raw(metric));
        return raws;
    }

    bool operator==(const MenuBarMetricSelection&) const = default;
};

}  // namespace tallimo
