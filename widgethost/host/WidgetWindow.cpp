#include "widgethost/host/WidgetWindow.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "widgethost/widgetkit/WidgetLinkRegion.h"

namespace tallimo {

namespace {
// Below this the press is a click, not the start of a move.
constexpr int kDragThreshold = 4;
}  // namespace

WidgetWindow::WidgetWindow(QString widgetId)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint),
      widgetId_(std::move(widgetId)) {
    setObjectName(QStringLiteral("WidgetWindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
}

WidgetWindow::~WidgetWindow() = default;

void WidgetWindow::present(std::unique_ptr<QWidget> view, const QImage& image) {
    view_ = std::move(view);
    image_ = image;
    setFixedSize(image.deviceIndependentSize().toSize());
    update();
}

void WidgetWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), image_);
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
    QMenu menu(this);
    menu.addAction(tr("Edit Widget…"), this, [this] { Q_EMIT editRequested(widgetId_); });
    menu.addAction(tr("Remove Widget"), this, [this] { Q_EMIT removeRequested(widgetId_); });
    menu.addSeparator();
    menu.addAction(tr("Add Widget…"), this, [this] { Q_EMIT addRequested(); });
    menu.exec(event->globalPos());
}

}  // namespace tallimo
