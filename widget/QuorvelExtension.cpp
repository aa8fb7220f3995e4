// The widget extension's two entry points, the only symbols the plug-in exports.
#include "widget/QuorvelWidgetBundle.h"

extern "C" __attribute__((visibility("default"))) int tallimo_widgetkit_abi_version() {
    return tallimo::kWidgetKitAbiVersion;
}
extern "C" __attribute__((visibility("default"))) const tallimo::WidgetBundle* tallimo_widget_bundle() {
    return &tallimo::quorvelWidgetBundle();
}
