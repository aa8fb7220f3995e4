#pragma once
// A placed widget's configuration: the values of its kind's parameters, kept exactly as the user
// chose them (entity ids in the chosen order, enumeration cases by their stored name), and the
// queries that offer the choices. The host stores the values as JSON beside the widget's place.
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/platform/Json.h"

namespace tallimo {

/// One choosable thing, as an editor lists it. `payload` is the extension's own description of it
/// (JSON text), kept with the choice so the extension still knows what was chosen after the thing
/// itself is gone.
struct WidgetEntity {
    std::string id;
    std::string title;
    std::string subtitle;
    std::string payload;
    bool operator==(const WidgetEntity&) const = default;
};

/// Offers the entities of one parameter. Blocking; called on a worker thread.
class WidgetEntityQuery {
public:
    virtual ~WidgetEntityQuery() = default;
    /// What the editor offers, in the order it shows them.
    virtual std::vector<WidgetEntity> suggestedEntities(std::stop_token stop) = 0;
    /// The entities with these ids, in the query's own order; unknown ids are dropped.
    virtual std::vector<WidgetEntity> entities(const std::vector<std::string>& ids, std::stop_token stop) = 0;
    /// The value a new widget starts with, if any.
    virtual std::optional<WidgetEntity> defaultResult(std::stop_token stop) = 0;
    /// What a widget whose configuration names none of these entities shows, in its order: the
    /// editor ticks them, so that it shows what the widget does. By default the one defaultResult().
    virtual std::vector<WidgetEntity> defaultEntities(std::stop_token stop) {
        auto single = defaultResult(std::move(stop));
        return single ? std::vector<WidgetEntity>{std::move(*single)} : std::vector<WidgetEntity>{};
    }
};

struct WidgetEnumCase {
    std::string rawValue;
    std::string title;
};

struct WidgetConfigurationParameter {
    enum class Kind { entityList, enumeration };
    /// The key the value is stored under.
    std::string key;
    /// What the editor shows beside the choice.
    std::string title;
    Kind kind = Kind::enumeration;
    /// For entityList.
    std::shared_ptr<WidgetEntityQuery> query;
    /// For enumeration, in the order the editor shows them.
    std::vector<WidgetEnumCase> cases;
    /// For enumeration: the case a new widget starts with.
    std::string defaultCase;
};

/// The chosen values of one placed widget, keyed by parameter key.
class WidgetConfigurationValues {
public:
    WidgetConfigurationValues() = default;

    /// The chosen entities of an entityList parameter, in the chosen order; nothing when none was chosen.
    std::optional<std::vector<WidgetEntity>> entities(const std::string& key) const;
    void setEntities(const std::string& key, std::optional<std::vector<WidgetEntity>> entities);
    /// The ids of entities(key).
    std::optional<std::vector<std::string>> entityIds(const std::string& key) const;
    /// The chosen case of an enumeration parameter; nothing when none was chosen.
    std::optional<std::string> enumCase(const std::string& key) const;
    void setEnumCase(const std::string& key, std::optional<std::string> rawValue);

    /// {"key": [{"id", "title", "subtitle", "payload"}, …] | "case", …}; keys without a value are left out.
    Json toJson() const;
    /// Reads what toJson wrote; values of an unexpected shape are dropped, never fatal.
    static WidgetConfigurationValues fromJson(const Json& json);

    bool operator==(const WidgetConfigurationValues&) const = default;

private:
    std::map<std::string, std::vector<WidgetEntity>> entities_;
    std::map<std::string, std::string> enumCases_;
};

}  // namespace tallimo
