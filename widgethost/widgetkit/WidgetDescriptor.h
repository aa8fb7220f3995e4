#pragma once
// One kind of widget that the extension offers, and the bundle of every kind: the contract between
// the extension (a plug-in) and our host. Both sides are built from this header; the host refuses a
// plug-in built against another kWidgetKitAbiVersion.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "widgethost/widgetkit/WidgetConfiguration.h"
#include "widgethost/widgetkit/WidgetContext.h"
#include "widgethost/widgetkit/WidgetTimeline.h"

class QWidget;

namespace tallimo {

/// Raised whenever this header or the types it names change in a way a built plug-in would notice.
inline constexpr int kWidgetKitAbiVersion = 2;

/// Answers the host's three requests. Each runs on a worker thread, may block, and must return
/// promptly once `stop` is requested (the host then drops the answer).
class WidgetTimelineProvider {
public:
    virtual ~WidgetTimelineProvider() = default;
    /// Shown at once while nothing else is known; must not block.
    virtual WidgetEntryPointer placeholder(const WidgetTimelineContext& context) = 0;
    /// One entry for the gallery and for a quick first look.
    virtual WidgetEntryPointer snapshot(const WidgetTimelineContext& context,
                                        const WidgetConfigurationValues& configuration, std::stop_token stop) = 0;
    virtual WidgetTimeline timeline(const WidgetTimelineContext& context,
                                    const WidgetConfigurationValues& configuration, std::stop_token stop) = 0;
};

/// Builds the view of one entry. Called on the GUI thread; the host owns the returned widget.
using WidgetViewFactory = std::function<QWidget*(const WidgetEntry& entry, const WidgetRenderEnvironment& environment)>;

struct WidgetKindDescriptor {
    std::string kind;
    std::string displayName;
    std::string description;
    std::vector<WidgetFamily> supportedFamilies;
    /// False: the view draws to the widget's edges (the host passes a zero margin).
    bool keepsContentMargins = true;
    std::vector<WidgetConfigurationParameter> parameters;
    std::shared_ptr<WidgetTimelineProvider> provider;
    WidgetViewFactory makeView;
};

struct WidgetBundle {
    std::vector<WidgetKindDescriptor> widgets;
};

}  // namespace tallimo

/// The plug-in's two exported symbols. The host reads the version first and calls the bundle
/// function only when it matches its own kWidgetKitAbiVersion.
extern "C" {
using TallimoWidgetKitAbiVersionFunction = int (*)();
using TallimoWidgetBundleFunction = const tallimo::WidgetBundle* (*)();
}
inline constexpr const char* kWidgetKitAbiVersionSymbol = "tallimo_widgetkit_abi_version";
inline constexpr const char* kWidgetBundleSymbol = "tallimo_widget_bundle";
