#include "widgethost/host/WidgetWindow.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/components/WindowCorners.h"
#include "widgethost/widgetkit/WidgetFamily.h"
#include "widgethost/widgetkit/WidgetLinkRegion.h"

namespace tallimo {

namespace {
// Below this the press is a click, not the start of a move.
constexpr int kDragThreshold = 4;
// Rows of device pixels copied at once: fewer than the toolkit shares out among its threads.
constexpr int kCopiedRows = 64;
}  // namespace

WidgetWindow::WidgetWindow(QString widgetId)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint),
      widgetId_(std::move(widgetId)) {
    setObjectName(QStringLiteral("WidgetWindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Every pixel comes from the image, its transparent corners too: nothing to clear first.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    keepCornersRounded(this, kWidgetCornerRadius);
}

WidgetWindow::~WidgetWindow() = default;

void WidgetWindow::present(std::unique_ptr<QWidget> view, QImage& image) {
    view_ = std::move(view);
    // Drawn again, and sent to the display, only where it changed: a countdown's minute changes a
    // line of text, and the rest of the window need not travel to the display again.
    const std::optional<QRect> changed = changedRows(image);
    if (!changed) return;
    std::swap(image_, image);
    const QSize size = image_.deviceIndependentSize().toSize();
    if (size != this->size() || changed->isNull()) {
        setFixedSize(size);
        update();
    } else {
        update(*changed);
    }
}

std::optional<QRect> WidgetWindow::changedRows(const QImage& next) const {
    if (next.size() != image_.size() || next.format() != image_.format() ||
        next.devicePixelRatio() != image_.devicePixelRatio()) {
        return QRect();
    }
    const qsizetype rowBytes = qsizetype(next.width()) * next.depth() / 8;
    int top = -1;
    int bottom = -1;
    for (int row = 0; row < next.height(); ++row) {
        if (std::memcmp(next.constScanLine(row), image_.constScanLine(row), rowBytes) != 0) {
            if (top < 0) top = row;
            bottom = row;
        }
    }
    if (top < 0) return std::nullopt;
    // In the window's points, widened to whole points around the device rows.
    const double scale = next.devicePixelRatio();
    const int first = int(std::floor(top / scale));
    const int last = int(std::ceil((bottom + 1) / scale));
    return QRect(0, first, width(), last - first);
}

void WidgetWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) Q_EMIT lookChanged(widgetId_);
}

void WidgetWindow::paintEvent(QPaintEvent*) {
    // Copied as it is, in bands: the toolkit deals a copy of more than about a hundred rows through
    // a clip (the window's rounded shape) to the threads of its pool and wakes them, each time a
    // widget is drawn.
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const double scale = image_.devicePixelRatio();
    const int band = std::max(1, int(kCopiedRows / scale));
    const QSize size = image_.deviceIndependentSize().toSize();
    for (int top = 0; top < size.height(); top += band) {
        const QRect rows(0, top, size.width(), std::min(band, size.height() - top));
        painter.drawImage(rows, image_, QRectF(rows.topLeft() * scale, rows.size() * scale));
    }
}

void WidgetWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    dragging_ = false;
    pressPosition_ = event->globalPosition().toPoint();
    pressWindowPosition_ = pos();
}

void WidgetWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return;
    const QPoint delta = event->globalPosition().toPoint() - pressPosition_;
    if (!dragging_ && delta.manhattanLength() < kDragThreshold) return;
    dragging_ = true;
    move(pressWindowPosition_ + delta);
}

void WidgetWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    if (dragging_) {
        dragging_ = false;
        Q_EMIT moved(widgetId_, pos());
        return;
    }
    Q_EMIT linkActivated(widgetLinkAt(view_.get(), event->position().toPoint()));
}

void WidgetWindow::contextMenuEvent(QContextMenuEvent* event) {
    // Removing the widget destroys this window. So the menu belongs to no window, and the choice
    // leaves only after the menu has closed, as a copy of the id: the host acts on it from its own
    // event loop turn, never while this handler or the menu's still runs.
    QMenu menu;
    menu.setObjectName(QStringLiteral("WidgetMenu"));
    QAction* edit = menu.addAction(tr("Edit Widget…"));
    QAction* remove = menu.addAction(tr("Remove Widget"));
    menu.addSeparator();
    QAction* add = menu.addAction(tr("Add Widget…"));
    const QPointer<WidgetWindow> self(this);
    const QString id = widgetId_;
    QAction* chosen = menu.exec(event->globalPos());
    if (!self || !chosen) return;
    if (chosen == edit) Q_EMIT editRequested(id);
    if (chosen == remove) Q_EMIT removeRequested(id);
    if (chosen == add) Q_EMIT addRequested();
}

}  // namespace tallimo
