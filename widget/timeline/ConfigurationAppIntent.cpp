/*
 * Turns a usage widget's stored values into a typed configuration and back, describes the editor's
 * two parameters, and picks the connections to show. Reading, writing and the parameter list share
 * the same two keys, so a value saved from the editor is found again when the timeline is built.
 * resolvedConnections then checks the choice against the shared library, or draws on the library
 * itself when nothing is chosen.
 */
#include "widget/timeline/ConfigurationAppIntent.h"

#include <map>
#include <set>

#include "core/platform/Localization.h"

namespace tallimo {

// fromValues restores a connection from the encoded payload alone, so the id, name and service
// beside it can differ without changing what is read back.
WidgetEntity widgetEntity(const WidgetConnectionEntity& connection) {
    return {connection.id.uuidString(), connection.name, displayName(connection.provider), connection.encoded()};
}

ConfigurationAppIntent ConfigurationAppIntent::fromValues(const WidgetConfigurationValues& values) {
    ConfigurationAppIntent intent;
    // An absent key leaves `connections` unset, while a key whose entries all fail to decode gives
    // an empty list; resolvedConnections treats both as no choice.
    if (auto chosen = values.entities(kConnectionsKey)) {
        std::vector<WidgetConnectionEntity> connections;
        for (const auto& entity : *chosen) {
            if (auto connection = WidgetConnectionEntity::decoded(entity.payload)) connections.push_back(*connection);
        }
        intent.connections = std::move(connections);
    }
    if (auto appearance = values.enumCase(kAppearanceKey)) {
        intent.appearance = widgetColorSchemeFromRaw(*appearance).value_or(WidgetColorScheme::system);
    }
    return intent;
}

WidgetConfigurationValues ConfigurationAppIntent::toValues() const {
    WidgetConfigurationValues values;
    // An unset choice writes no key, so it stays distinct from an empty list after a round trip.
    if (connections) {
        std::vector<WidgetEntity> chosen;
        for (const auto& connection : *connections) chosen.push_back(widgetEntity(connection));
        values.setEntities(kConnectionsKey, std::move(chosen));
    }
    values.setEnumCase(kAppearanceKey, std::string(rawValue(appearance)));
    return values;
}

std::vector<WidgetConfigurationParameter> ConfigurationAppIntent::parameters(std::shared_ptr<WidgetEntityQuery> query) {
    WidgetConfigurationParameter connections;
    connections.key = kConnectionsKey;
    connections.title = localized("Connection");
    connections.kind = WidgetConfigurationParameter::Kind::entityList;
    connections.query = std::move(query);
    WidgetConfigurationParameter appearance;
    appearance.key = kAppearanceKey;
    appearance.title = localized("Color Scheme");
    appearance.kind = WidgetConfigurationParameter::Kind::enumeration;
    for (auto scheme : {WidgetColorScheme::system, WidgetColorScheme::light, WidgetColorScheme::dark}) {
        appearance.cases.push_back({std::string(rawValue(scheme)), displayName(scheme)});
    }
    appearance.defaultCase = std::string(rawValue(WidgetColorScheme::system));
    return {connections, appearance};
}

std::vector<WidgetConnectionEntity> ConfigurationAppIntent::resolvedConnections(
    const PreferencesSuite* suite, const WidgetLibraryMigration& migrate) const {
    // Has to run before the library is read, or this timeline would miss what it changes there.
    if (migrate) migrate();
    // The library is decoded once and each candidate looked up in it: a library of thousands looked
    // up whole for each of them cost seconds a timeline.
    const auto library = sharedWidgetLibrary(suite);
    std::vector<WidgetConnectionEntity> result;
    std::set<std::string> seen;
    // The provider test comes before the insert, so a rejected candidate does not claim its id.
    const auto take = [&](const WidgetConnectionEntity& candidate, const std::string& provider) {
        if (!AccountConnectionRecord::isSupportedProvider(provider)) return;
        if (!seen.insert(candidate.id.lowercaseString()).second) return;
        result.push_back(candidate);
    };
    if (connections && !connections->empty()) {
        std::map<Uuid, const AccountConnectionRecord*> stored;
        // With a duplicated id the first record wins. The pointers lead into `library`, which must
        // stay alive while the map is used.
        for (const auto& record : *library) stored.try_emplace(record.id, &record);
        for (const auto& candidate : *connections) {
            // The stored record's provider, or the candidate's own for a connection no longer stored.
            const auto found = stored.find(candidate.id);
            take(candidate,
                 found != stored.end() ? found->second->providerRaw : std::string(rawValue(candidate.provider)));
            // Counts accepted connections, not candidates: of five chosen where the second repeats
            // the first, the first, third, fourth and fifth are shown.
            if (result.size() == kMaximumConnections) break;
        }
        // Returns even an empty result: a choice whose services are all unsupported does not fall
        // back to the library.
        return result;
    }
    // The library's first connections, made into entities one at a time as they are taken: a
    // connection's name may be kilobytes long, and the library thousands of connections.
    for (const auto& record : *library) {
        if (auto entity = WidgetConnectionEntity::fromRecord(record)) take(*entity, record.providerRaw);
        if (result.size() == kMaximumConnections) break;
    }
    return result;
}

}  // namespace tallimo
