/*
 * Maps each window kind to a fixed identifier and to a localised title, and maps the identifier
 * back.
 */
#include "core/services/providers/commandcode/CommandCodeWindowKind.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string_view rawValue(CommandCodeWindowKind kind) {
    switch (kind) {
        case CommandCodeWindowKind::session:
            return "session";
        case CommandCodeWindowKind::weekly:
            return "weekly";
        case CommandCodeWindowKind::monthly:
            return "monthly";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return {};
}

std::optional<CommandCodeWindowKind> commandCodeWindowKindFromRaw(std::string_view raw) {
    // Searching through rawValue keeps both directions in agreement, but a new kind must also join
    // the array to be found.
    for (const CommandCodeWindowKind kind : kAllCommandCodeWindowKinds) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

std::string title(CommandCodeWindowKind kind) {
    switch (kind) {
        case CommandCodeWindowKind::session:
            return localized("5 hour");
        case CommandCodeWindowKind::weekly:
            return localized("Weekly");
        case CommandCodeWindowKind::monthly:
            return localized("Monthly");
    }
    return {};
}

}  // namespace tallimo
