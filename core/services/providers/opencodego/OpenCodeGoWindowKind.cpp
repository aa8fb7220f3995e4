/*
 * Links each window kind to its raw value, used in the stored JSON, and to its localized title for
 * display. Changing a raw value makes records already stored under the old one unreadable.
 */
#include "core/services/providers/opencodego/OpenCodeGoWindowKind.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string_view rawValue(OpenCodeGoWindowKind kind) {
    switch (kind) {
        case OpenCodeGoWindowKind::weekly:
            return "weekly";
        case OpenCodeGoWindowKind::session:
            return "session";
        case OpenCodeGoWindowKind::monthly:
            return "monthly";
    }
    return "weekly";
}

std::optional<OpenCodeGoWindowKind> openCodeGoWindowKindFromRaw(std::string_view raw) {
    // Compares against rawValue, so both directions agree. A new kind must also join
    // kAllOpenCodeGoWindowKinds or it is never found here.
    for (const OpenCodeGoWindowKind kind : kAllOpenCodeGoWindowKinds) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

std::string title(OpenCodeGoWindowKind kind, const std::string& locale) {
    switch (kind) {
        case OpenCodeGoWindowKind::weekly:
            return localized("Weekly", locale);
        case OpenCodeGoWindowKind::session:
            return localized("5 hour", locale);
        case OpenCodeGoWindowKind::monthly:
            return localized("Monthly", locale);
    }
    return localized("Weekly", locale);
}

}  // namespace tallimo
