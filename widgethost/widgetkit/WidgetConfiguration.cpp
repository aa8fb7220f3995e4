/*
 * Keeps the chosen values in two maps, one for entity lists and one for enumeration cases, and
 * carries them to JSON and back. A key missing from its map means that nothing was chosen, which
 * is why the setters erase on nullopt and the getters answer with it. The JSON carries no type
 * tag, so reading tells the two sorts apart by shape: an array is an entity list, a string is a
 * case.
 */
#include "widgethost/widgetkit/WidgetConfiguration.h"

namespace tallimo {

std::optional<std::vector<WidgetEntity>> WidgetConfigurationValues::entities(const std::string& key) const {
    auto found = entities_.find(key);
    if (found == entities_.end()) return std::nullopt;
    return found->second;
}

void WidgetConfigurationValues::setEntities(const std::string& key, std::optional<std::vector<WidgetEntity>> entities) {
    // An empty list is still a value: it is stored, and entities() gives it back as an empty
    // vector, not as nullopt.
    if (entities) {
        entities_[key] = std::move(*entities);
    } else {
        entities_.erase(key);
    }
}

std::optional<std::vector<std::string>> WidgetConfigurationValues::entityIds(const std::string& key) const {
    auto chosen = entities(key);
    if (!chosen) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& entity : *chosen) ids.push_back(entity.id);
    return ids;
}

std::optional<std::string> WidgetConfigurationValues::enumCase(const std::string& key) const {
    auto found = enumCases_.find(key);
    if (found == enumCases_.end()) return std::nullopt;
    return found->second;
}

void WidgetConfigurationValues::setEnumCase(const std::string& key, std::optional<std::string> rawValue) {
    if (rawValue) {
        enumCases_[key] = std::move(*rawValue);
    } else {
        enumCases_.erase(key);
    }
}

Json WidgetConfigurationValues::toJson() const {
    Json json = Json::object();
    for (const auto& [key, chosen] : entities_) {
        Json list = Json::array();
        for (const auto& entity : chosen) {
            list.push_back(Json{{"id", entity.id},
                                {"title", entity.title},
                                {"subtitle", entity.subtitle},
                                {"payload", entity.payload}});
        }
        json[key] = list;
    }
    // Written second, so if one key is in both maps the case replaces the list in the output.
    for (const auto& [key, value] : enumCases_) json[key] = value;
    return json;
}

WidgetConfigurationValues WidgetConfigurationValues::fromJson(const Json& json) {
    WidgetConfigurationValues values;
    if (!json.is_object()) return values;
    for (const auto& [key, value] : json.items()) {
        if (value.is_string()) {
            values.enumCases_[key] = value.get<std::string>();
        } else if (value.is_array()) {
            std::vector<WidgetEntity> chosen;
            bool wellFormed = true;
            for (const auto& element : value) {
                // Tells an absent field from a bad one: absent gives an empty string, while a
                // field that is no string, or an element that is no object, gives nullopt.
                auto text = [&](const char* name) -> std::optional<std::string> {
                    if (!element.is_object()) return std::nullopt;
                    auto found = element.find(name);
                    if (found == element.end()) return std::string();
                    if (!found->is_string()) return std::nullopt;
                    return found->get<std::string>();
                };
                auto id = text("id");
                auto title = text("title");
                auto subtitle = text("subtitle");
                auto payload = text("payload");
                // Only the id must be non-empty, so {"id": "a"} is accepted with three empty
                // texts. One bad element drops the whole list under its key, so a choice is never
                // restored in part.
                if (!id || id->empty() || !title || !subtitle || !payload) {
                    wellFormed = false;
                    break;
                }
                chosen.push_back({*id, *title, *subtitle, *payload});
            }
            if (wellFormed) values.entities_[key] = std::move(chosen);
        }
    }
    return values;
}

}  // namespace tallimo
