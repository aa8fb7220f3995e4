#pragma once
// A Command Code plan that the application knows: its identifier, display name and monthly credit
// allowance. Plans come only from the built-in table (CommandCodeUsageService::planForID) and live
// only in the in-memory plan memory.
#include <string>

#include "core/platform/Json.h"

namespace tallimo {

struct CommandCodePlan {
    std::string id;  // lower case, as in the table
    std::string name;
    double monthlyCredits = 0;

    bool operator==(const CommandCodePlan&) const = default;

    Json toJson() const;
    /// Throws JsonDecodeError when "id", "name" or "monthlyCredits" is missing, null or of another type.
    static CommandCodePlan fromJson(const JsonReader& reader);
};

}  // namespace tallimo
