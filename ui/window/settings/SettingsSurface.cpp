/*
 * Paints a rounded card and stacks the added rows in a vertical layout, repainting when the
 * appearance changes.
 */
#include "ui/window/settings/SettingsSurface.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/components/Fonts.h"

namespace tallimo {

SettingsSurface::SettingsSurface(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    rows_ = new QVBoxLayout(this);
    // The margin of 1 keeps the rows off the border that paintEvent draws along the edge.
    rows_->setContentsMargins(1, 1, 1, 1);
    rows_->setSpacing(0);
    setFont(Fonts::body());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, qOverload<>(&QWidget::update));
    }
}

void SettingsSurface::addRow(QWidget* row) { rows_->addWidget(row); }

void SettingsSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Moving the path in by half a unit lets the 1-wide pen cover 0 to 1 at the edge; on the bare
    // rectangle it would cover -0.5 to 0.5 and lose its outer half.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, environment_.color(ThemeColor::subtleBackground));
    painter.setPen(QPen(environment_.color(ThemeColor::divider), 1));
    painter.drawPath(shape);
}

}  // namespace tallimo
