/*
 * Translates quota window kinds into raw identifiers and localised titles, and identifiers back
 * into kinds. The reverse lookup tries each kind through rawValue, so that switch is the one table
 * both directions share.
 */
#include "core/services/providers/antigravity/AntigravityWindowKind.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string_view rawValue(AntigravityWindowKind kind) {
    switch (kind) {
        case AntigravityWindowKind::geminiSession:
            return "gemini-5h";
        case AntigravityWindowKind::geminiWeekly:
            return "gemini-weekly";
        case AntigravityWindowKind::otherSession:
            return "3p-5h";
        case AntigravityWindowKind::otherWeekly:
            return "3p-weekly";
    }
    // Only a value outside the four enumerators gets this far.
    return {};
}

std::optional<AntigravityWindowKind> antigravityWindowKindFromRaw(std::string_view raw) {
    for (const AntigravityWindowKind kind : kAllAntigravityWindowKinds) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

// Both session kinds give the same text, as do both weekly ones, so a title alone does not
// identify a kind.
std::string title(AntigravityWindowKind kind) {
    switch (kind) {
        case AntigravityWindowKind::geminiSession:
        case AntigravityWindowKind::otherSession:
            return localized("5 hour");
        case AntigravityWindowKind::geminiWeekly:
        case AntigravityWindowKind::otherWeekly:
            return localized("Weekly");
    }
    return {};
}

}  // namespace tallimo
