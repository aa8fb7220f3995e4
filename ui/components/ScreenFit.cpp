#include "ui/components/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tallimo::ScreenFit {

namespace {

// Fits its window on each show and each change of size, and once more when the desktop's frame
// around it becomes known (the window manager reports it after the window shows, with a move, or
// without one when it keeps the window where it was and puts the frame round it: then the frame is
// there by the window's first paint): the first fit could not count the title bar and borders.
// Moves by the user are left alone. A fit that resizes sends one more resize, which then finds
// nothing to change.
class Keeper final : public QObject {
public:
    explicit Keeper(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || fitting_) return false;
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Resize && type != QEvent::Move && type != QEvent::Paint)
            return false;
        const QSize decoration = window_->frameGeometry().size() - window_->geometry().size();
        const bool framed = decoration != fittedDecoration_;
        if (type == QEvent::Paint) {
            // Not while it paints: once the frame painted now is out.
            if (framed && !refitPosted_) {
                refitPosted_ = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        refitPosted_ = false;
                        refit();
                    },
                    Qt::QueuedConnection);
            }
            return false;
        }
        if (type == QEvent::Show || type == QEvent::Resize || framed) refit();
        return false;
    }

private:
    void refit() {
        fitting_ = true;
        fit(window_);
        fittedDecoration_ = window_->frameGeometry().size() - window_->geometry().size();
        fitting_ = false;
    }

    QWidget* window_;
    QSize fittedDecoration_{0, 0};
    bool fitting_ = false;
    bool refitPosted_ = false;
};

// Places its popup beside its anchor on each show and each change of size.
class BesideKeeper final : public QObject {
public:
    BesideKeeper(QWidget* popup, QWidget* anchor, Qt::Alignment alignment, int gap)
        : QObject(popup), popup_(popup), anchor_(anchor), alignment_(alignment), gap_(gap) {
        popup->installEventFilter(this);
    }

    void place() {
        if (!anchor_) return;
        const QRect anchor(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
        // The screen under the control, which a window reaching over two screens need not be on.
        const QScreen* screen = QGuiApplication::screenAt(anchor.center());
        if (!screen) screen = anchor_->screen();
        if (!screen) return;
        const QRect target =
            besideAnchor(popup_->frameGeometry().size(), anchor, screen->availableGeometry(), alignment_, gap_);
        if (target.topLeft() != popup_->frameGeometry().topLeft()) popup_->move(target.topLeft());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == popup_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize)) place();
        return false;
    }

private:
    QWidget* popup_;
    QPointer<QWidget> anchor_;
    Qt::Alignment alignment_;
    int gap_;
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

QRect besideAnchor(const QSize& size, const QRect& anchor, const QRect& area, Qt::Alignment alignment, int gap) {
    const int startAligned = anchor.left();
    const int endAligned = anchor.right() + 1 - size.width();
    int x = alignment & Qt::AlignRight     ? endAligned
            : alignment & Qt::AlignHCenter ? anchor.center().x() + 1 - (size.width() + 1) / 2
                                           : startAligned;
    if (!area.isValid()) return {QPoint(x, anchor.bottom() + 1 + gap), size};
    // Across: as asked, else ending at the control's right edge or starting at its left one, and
    // inside the area.
    if (x + size.width() > area.right() + 1) x = std::min(x, endAligned);
    if (x < area.left()) x = std::max(x, startAligned);
    x = std::max(area.left(), std::min(x, area.right() + 1 - size.width()));
    // Down: below the control, else above it, else on the side with more room.
    const int roomBelow = area.bottom() - anchor.bottom() - gap;
    const int roomAbove = anchor.top() - area.top() - gap;
    // Room neither below nor above (a tall popup on a short screen, its control half-way down): beside
    // the control to its right or left where there is room, level with it and inside the area, rather
    // than over it.
    if (size.height() > roomBelow && size.height() > roomAbove) {
        const int right = anchor.right() + 1 + gap;
        const int left = anchor.left() - gap - size.width();
        const bool toRight = right + size.width() <= area.right() + 1;
        if (toRight || left >= area.left()) {
            const int y = std::max(area.top(), std::min(anchor.top(), area.bottom() + 1 - size.height()));
            return {QPoint(toRight ? right : left, y), size};
        }
    }
    const bool below = size.height() <= roomBelow || (size.height() > roomAbove && roomBelow >= roomAbove);
    int y = below ? anchor.bottom() + 1 + gap : anchor.top() - gap - size.height();
    y = std::max(area.top(), std::min(y, area.bottom() + 1 - size.height()));
    return {QPoint(x, y), size};
}

void keepBeside(QWidget* popup, QWidget* anchor, Qt::Alignment alignment, int gap) {
    // Placed as it shows (its show event comes before the window is made on the screen) and grows.
    auto* keeper = new BesideKeeper(popup, anchor, alignment, gap);
    if (popup->isVisible()) keeper->place();
}

}  // namespace tallimo::ScreenFit
