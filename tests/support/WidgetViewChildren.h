#pragma once
// The parts a widget view is built from, for the widget views' tests. The views' element classes
// carry no meta-object, so QObject::findChildren cannot tell them apart: these look with
// dynamic_cast. Header-only, because the shared test support library is Qt-free.
#include <QList>
#include <QStringList>
#include <QWidget>

#include "quorvel/views/WidgetText.h"

namespace tallimo::testing {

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
