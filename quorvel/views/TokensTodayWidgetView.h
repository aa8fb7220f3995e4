#pragma once
// The tokens-today widget: the shared tokens-today card on its backdrop, inside the widget's margin.
#include <QWidget>

#include "corvaneMac/tokens/TokensProfile.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

/// The view of the tokens-today widget for `profile` on the calendar day of the environment's
/// entry date.
QWidget* makeTokensTodayWidgetView(const TokensProfile& profile, const WidgetRenderEnvironment& environment);

}  // namespace tallimo
