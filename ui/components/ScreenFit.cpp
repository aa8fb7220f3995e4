#include "ui/components/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tallimo::ScreenFit {

namespace {

// Fits its window on each show and each change of size, and once more when the desktop's frame
// around it becomes known (the window manager reports it after the window shows, with a move): the
// first fit could not count the title bar. Moves by the user are left alone. A fit that resizes
// sends one more resize, which then finds nothing to change.
class Keeper final : public QObject {
public:
    explicit Keeper(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || fitting_) return false;
        const QEvent::Type type = event->type();
        const QSize decoration = window_->frameGeometry().size() - window_->geometry().size();
        const bool framed = type == QEvent::Move && decoration != fittedDecoration_;
        if (type == QEvent::Show || type == QEvent::Resize || framed) {
            fitting_ = true;
            fit(window_);
            fittedDecoration_ = decoration;
            fitting_ = false;
        }
        return false;
    }

private:
    QWidget* window_;
    QSize fittedDecoration_{0, 0};
    bool fitting_ = false;
};

}  // namespace

QScreen* screenOf(const QWidget* window) {
    if (window->isVisible()) {
        if (QScreen* under = QGuiApplication::screenAt(window->frameGeometry().center())) return under;
    } else if (const QWidget* parent = window->parentWidget()) {
        return parent->window()->screen();
    }
    return window->screen();
}

QRect fitted(const QRect& frame, const QRect& area, const QSize& minimum) {
    if (!area.isValid()) return frame;
    const QSize size = frame.size().boundedTo(area.size()).expandedTo(minimum);
    const auto place = [](int start, int length, int areaStart, int areaLength) {
        return std::max(areaStart, std::min(start, areaStart + areaLength - length));
    };
    return {QPoint(place(frame.x(), size.width(), area.x(), area.width()),
                   place(frame.y(), size.height(), area.y(), area.height())),
            size};
}

void fit(QWidget* window) {
    if (!window || !window->isWindow()) return;
    const QScreen* screen = screenOf(window);
    if (!screen) return;
    const QRect inner = window->geometry();
    const QRect frame = window->frameGeometry();
    // What the desktop adds around the contents (title bar, borders), zero until it is known.
    const QSize decoration = frame.size() - inner.size();
    const QRect target = fitted(frame, screen->availableGeometry(), window->minimumSize() + decoration);
    const QSize contents = target.size() - decoration;
    if (contents != inner.size()) window->resize(contents);
    if (target.topLeft() != frame.topLeft()) window->move(target.topLeft());
}

void keep(QWidget* window) {
    new Keeper(window);
    // A hidden window is fitted when it shows: moving it now would take the placing from its
    // dialog's centring over the parent, or from the desktop.
    if (window->isVisible()) fit(window);
}

}  // namespace tallimo::ScreenFit
