/*
 * Maps each widget family to its stored name and its outer size, and a stored name back to its
 * family.
 */
#include "widgethost/widgetkit/WidgetFamily.h"

namespace tallimo {

std::string_view rawValue(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::systemSmall:
            return "systemSmall";
        case WidgetFamily::systemMedium:
            return "systemMedium";
        case WidgetFamily::systemLarge:
            return "systemLarge";
        case WidgetFamily::systemExtraLarge:
            return "systemExtraLarge";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; widgetSize falls
    // back to the small family as well.
    return "systemSmall";
}

std::optional<WidgetFamily> widgetFamilyFromRaw(std::string_view raw) {
    for (WidgetFamily family : kAllWidgetFamilies) {
        // Searching through rawValue keeps both directions in step; case matters, so "systemsmall"
        // finds nothing.
        if (rawValue(family) == raw) return family;
    }
    return std::nullopt;
}

WidgetSize widgetSize(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::systemSmall:
            return {170, 170};
        case WidgetFamily::systemMedium:
            return {364, 170};
        case WidgetFamily::systemLarge:
            return {364, 382};
        case WidgetFamily::systemExtraLarge:
            return {754, 382};
    }
    return {170, 170};
}

}  // namespace tallimo
