#pragma once
// For the widget views' tests: the render environment of a family, a view laid out at the family's
// size, and the parts a view is built from. The views' element classes carry no meta-object, so
// QObject::findChildren cannot tell them apart: these look with dynamic_cast. Header-only, because
// the shared test support library is Qt-free.
#include <QList>
#include <QStringList>
#include <QWidget>

#include "widget/views/WidgetText.h"
#include "widgethost/widgetkit/WidgetContext.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo::testing {

/// A light `family` environment in English (United States) and UTC, dated `entryDate`.
inline WidgetRenderEnvironment widgetEnvironment(WidgetFamily family, Date entryDate) {
    WidgetRenderEnvironment env;
    env.family = family;
    env.locale = "en_US";
    env.timeZone = "UTC";
    env.entryDate = entryDate;
    return env;
}

/// Shows `view` offscreen at `family`'s size, so its geometry and links can be read.
inline void placeAtFamilySize(QWidget& view, WidgetFamily family) {
    const WidgetSize size = widgetSize(family);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setFixedSize(size.width, size.height);
    view.show();
}

/// Every descendant of `view` that is a `T`, in creation order.
template <class T>
QList<T*> childrenOfType(const QWidget& view) {
    QList<T*> out;
    for (auto* child : view.findChildren<QWidget*>())
        if (auto* typed = dynamic_cast<T*>(child)) out << typed;
    return out;
}

/// Every text the view shows with WidgetText, in creation order.
inline QStringList widgetTexts(const QWidget& view) {
    QStringList out;
    for (auto* text : childrenOfType<WidgetText>(view)) out << text->text();
    return out;
}

}  // namespace tallimo::testing
