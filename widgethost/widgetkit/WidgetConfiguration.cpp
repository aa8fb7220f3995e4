#include "widgethost/widgetkit/WidgetConfiguration.h"

namespace tallimo {

std::optional<std::vector<std::string>> WidgetConfigurationValues::entityIds(const std::string& key) const {
    auto found = entityIds_.find(key);
    if (found == entityIds_.end()) return std::nullopt;
    return found->second;
}

void WidgetConfigurationValues::setEntityIds(const std::string& key, std::optional<std::vector<std::string>> ids) {
    if (ids) {
        entityIds_[key] = std::move(*ids);
    } else {
        entityIds_.erase(key);
    }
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
    for (const auto& [key, ids] : entityIds_) json[key] = ids;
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
            std::vector<std::string> ids;
            bool wellFormed = true;
            for (const auto& element : value) {
                if (!element.is_string()) {
                    wellFormed = false;
                    break;
                }
                ids.push_back(element.get<std::string>());
            }
            if (wellFormed) values.entityIds_[key] = std::move(ids);
        }
    }
    return values;
}

}  // namespace tallimo
