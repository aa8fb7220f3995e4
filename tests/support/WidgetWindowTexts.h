#pragma once
// What a placed widget's window shows, for the widget host's tests. Header-only, because the shared
// test support library is Qt-free.
#include <QLabel>
#include <QString>

#include "quorvel/views/WidgetText.h"
#include "widgethost/host/WidgetWindow.h"

namespace tallimo::testing {

/// Every text the widget's view shows, joined: the size views draw theirs with WidgetText.
inline QString shownTexts(WidgetWindow* window) {
    QString joined;
    if (!window || !window->view()) return joined;
    for (auto* child : window->view()->findChildren<QWidget*>()) {
        if (auto* text = dynamic_cast<WidgetText*>(child)) joined += text->text() + QLatin1Char('\n');
    }
    for (auto* label : window->view()->findChildren<QLabel*>()) joined += label->text() + QLatin1Char('\n');
    return joined;
}

/// The text of the label named `name` in the window's view; empty when there is none.
inline QString labelText(WidgetWindow* window, const char* name) {
    auto* label = window && window->view() ? window->view()->findChild<QLabel*>(name) : nullptr;
    return label ? label->text() : QString();
}

}  // namespace tallimo::testing
