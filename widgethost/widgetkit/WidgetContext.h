#pragma once
// What a provider and a view learn about the place they are shown in.
#include <string>

#include "core/platform/Date.h"
#include "widgethost/widgetkit/WidgetFamily.h"

namespace tallimo {

enum class WidgetRenderColorScheme { light, dark };

/// Handed to a provider with each request.
struct WidgetTimelineContext {
    WidgetFamily family = WidgetFamily::systemSmall;
    /// True while the host renders the "Add Widget" gallery: providers answer quickly with sample data.
    bool isPreview = false;
    WidgetSize displaySize;
};

/// Handed to a view factory with each entry it renders.
struct WidgetRenderEnvironment {
    WidgetFamily family = WidgetFamily::systemSmall;
    /// Zero when the kind asked for its content to reach the edges.
    int contentMargin = kWidgetContentMargin;
    WidgetRenderColorScheme colorScheme = WidgetRenderColorScheme::light;
    /// ICU locale id ("en_US") and IANA time zone ("Europe/Berlin") the texts use.
    std::string locale;
    std::string timeZone;
    /// The present moment for "updated …" and reset texts: the shown entry's date.
    Date entryDate;
    bool isPreview = false;
};

}  // namespace tallimo
