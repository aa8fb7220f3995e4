#pragma once
// A usage widget's configuration ("Usage Display"): which connections it shows and in which colour
// scheme, and the rule that turns it into the at most four connections the timeline builds items for.
#include <optional>
#include <vector>

#include "widget/timeline/WidgetConnectionEntity.h"
#include "widgethost/widgetkit/WidgetConfiguration.h"

namespace tallimo {

struct ConfigurationAppIntent {
    static constexpr const char* kConnectionsKey = "connections";
    static constexpr const char* kAppearanceKey = "appearance";
    static constexpr std::size_t kMaximumConnections = 4;

    std::optional<std::vector<WidgetConnectionEntity>> connections;
    WidgetColorScheme appearance = WidgetColorScheme::system;

    /// The configuration a placed widget's stored values describe (unreadable entries dropped).
    static ConfigurationAppIntent fromValues(const WidgetConfigurationValues& values);
    WidgetConfigurationValues toValues() const;
    /// The editor's two parameters: "Connection" (offered by `query`) and "Color Scheme".
    static std::vector<WidgetConfigurationParameter> parameters(std::shared_ptr<WidgetEntityQuery> query);

    /// Up to four connections in display order: the configured ones (or, when none is configured,
    /// every stored one), each whose record names a known service, each once at its first place.
    /// A configured connection whose record is gone still resolves with its configured fields.
    std::vector<WidgetConnectionEntity> resolvedConnections(const PreferencesSuite* suite,
                                                            const WidgetLibraryMigration& migrate) const;
};

/// The editor's view of a connection: its id, name, service and the entity itself as payload.
WidgetEntity widgetEntity(const WidgetConnectionEntity& connection);

}  // namespace tallimo
