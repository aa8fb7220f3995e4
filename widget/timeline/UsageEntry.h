#pragma once
// One entry of the usage widget's timeline: what every size of the widget renders, and the sample
// entries that stand in while nothing real may be read (placeholders, the widget gallery).
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/Uuid.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "widget/timeline/UsageSnapshot.h"
#include "widget/timeline/WidgetVocabulary.h"
#include "widgethost/widgetkit/WidgetFamily.h"

namespace tallimo {

/// Whether a service's answer stands behind an item's figures. Without one its snapshot is the
/// empty one, whose used share (never empty) would read as nothing used: such an item shows no
/// figure, and says why instead, as the app's card does.
enum class UsageReading {
    /// A reading the app or the widget stored, or one just fetched.
    answered,
    /// None: the widget's request for one failed.
    failed,
    /// None stored yet, and none asked for.
    none,
};

struct ProviderUsageItem {
    Uuid id;
    UsageProvider provider = UsageProvider::codex;
    std::string name;
    UsageSnapshot snapshot;
    bool hasToken = false;
    /// The tallimo:// link a click on the item opens.
    std::optional<std::string> appURL;
    UsageReading reading = UsageReading::answered;

    /// With a credential and no reading: the words shown in place of its figures ("Refresh
    /// failed"); nothing when it has figures to show, or asks to be set up.
    std::optional<std::string> missingReadingText() const;
};

struct UsageEntry {
    Date date;
    WidgetColorScheme colorScheme = WidgetColorScheme::system;
    UsageDisplayPreference highlightMetric = UsageDisplayPreference::used;
    std::vector<ProviderUsageItem> items;

    /// A full entry of fixed sample usage that fills `family`: one Codex item for small, Claude,
    /// Cursor and GLM for large, and Kimi as well for medium and extra large.
    static UsageEntry sample(WidgetFamily family, WidgetColorScheme colorScheme, UsageDisplayPreference highlightMetric,
                             const Clock& clock);
    /// The samples of the first `count` of Claude, Cursor, GLM and Kimi.
    static UsageEntry multiProviderSample(int count, WidgetColorScheme colorScheme, const Clock& clock);
    /// One item with the service's sample usage, dated when it is built.
    static UsageEntry providerSample(UsageProvider provider, WidgetColorScheme colorScheme, const Clock& clock);
};

}  // namespace tallimo
