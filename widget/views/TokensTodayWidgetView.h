#pragma once
// The tokens-today widget: the shared tokens-today card on its backdrop, inside the widget's margin,
// or, without a profile to show, a two-line message at the bottom-leading corner of the same backdrop.
#include <QWidget>

#include "core/app/tokens/TokensProfile.h"
#include "widget/timeline/TokensTodayTimelineProvider.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

/// The view of the tokens-today widget for `profile` on the calendar day of the environment's
/// entry date.
QWidget* makeTokensTodayWidgetView(const TokensProfile& profile, const WidgetRenderEnvironment& environment);

/// The view of one entry: the card for an entry's profile (its day is the entry's date), the set-up
/// message when no user is linked, and the refresh message when there is no profile or it is banned.
QWidget* makeTokensTodayWidgetView(const TokensTodayEntry& entry, const WidgetRenderEnvironment& environment);

}  // namespace tallimo
