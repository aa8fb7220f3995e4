#pragma once
// The sizes a desktop widget comes in, and the host's geometry for each. One header, so the host,
// the extension's views and the gallery always agree on what a "small" widget is.
#include <optional>
#include <string_view>
#include <vector>

namespace tallimo {

enum class WidgetFamily { systemSmall, systemMedium, systemLarge, systemExtraLarge };

inline constexpr WidgetFamily kAllWidgetFamilies[] = {WidgetFamily::systemSmall, WidgetFamily::systemMedium,
                                                      WidgetFamily::systemLarge, WidgetFamily::systemExtraLarge};

/// The stored name of a family ("systemSmall" …), as placed widgets keep it in their files.
std::string_view rawValue(WidgetFamily family);
/// The family whose stored name is `raw` exactly; nothing for anything else.
std::optional<WidgetFamily> widgetFamilyFromRaw(std::string_view raw);

struct WidgetSize {
    int width = 0;
    int height = 0;
    bool operator==(const WidgetSize&) const = default;
};

/// Host settings: the outer size of each family in device-independent pixels.
WidgetSize widgetSize(WidgetFamily family);
/// The margin between a widget's edge and its content when the widget keeps content margins.
inline constexpr int kWidgetContentMargin = 16;
/// The corner radius of every widget's background.
inline constexpr int kWidgetCornerRadius = 22;

}  // namespace tallimo
