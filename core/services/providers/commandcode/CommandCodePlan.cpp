/*
 * Maps a plan to a JSON object and back under the same three keys, so toJson and fromJson must
 * change together.
 */
#include "core/services/providers/commandcode/CommandCodePlan.h"

namespace tallimo {

Json CommandCodePlan::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["name"] = name;
    json["monthlyCredits"] = monthlyCredits;
    return json;
}

CommandCodePlan CommandCodePlan::fromJson(const JsonReader& reader) {
    return CommandCodePlan{reader.string("id"), reader.string("name"), reader.real("monthlyCredits")};
}

}  // namespace tallimo
