/*
 * Scrolls a widget into view when it gains focus by keyboard or from code, through one event
 * filter on the whole application. Calling keepFocusInView() again while that filter lives changes
 * nothing.
 */
#include "ui/components/FocusInView.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollArea>
#include <QThread>

namespace tallimo {
namespace {

class FocusInView final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sees events of objects that are not widgets too, and the cast below relies on
        // this check.
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) return false;
        switch (static_cast<QFocusEvent*>(event)->reason()) {
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason:
            case Qt::OtherFocusReason:
                break;
            // Other reasons, such as a mouse click or a window becoming active, leave the scroll
            // position alone.
            default:
                return false;
        }
        auto* focused = static_cast<QWidget*>(watched);
        // The innermost area first: an outer one then scrolls to where the inner one put it.
        for (QWidget* above = focused->parentWidget(); above; above = above->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(above);
            // Only widgets inside the area's content can be scrolled to, not its own scroll bars.
            if (area && area->widget() && area->widget()->isAncestorOf(focused)) area->ensureWidgetVisible(focused);
        }
        return false;
    }
};

}  // namespace

void keepFocusInView() {
    auto* application = QCoreApplication::instance();
    // Events are filtered on the application's own thread.
    if (!application || QThread::currentThread() != application->thread()) return;
    // Clears itself when the application deletes the filter, so a later application gets a new
    // one.
    static QPointer<FocusInView> installed;
    if (installed) return;
    installed = new FocusInView(application);
    application->installEventFilter(installed);
}

}  // namespace tallimo
