#include "ui/tray/MenuBarCardDisclosureButton.h"

#include <QEasingCurve>
#include <QGridLayout>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "core/platform/Localization.h"
#include "ui/components/ExpandCollapse.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {

void showMenuBarCardPart(QWidget* part, bool shown, bool grows, bool animated, const ViewEnvironment& env) {
    auto* motion = ExpandCollapse::of(part);
    motion->setDuration(kMenuBarCardToggleMs);
    motion->setGrows(grows);
    motion->setExpanded(shown, !animated || env.reducedMotion() || !part->window()->isVisible());
}

void followMenuBarCardSection(QWidget* card, QWidget* section, std::function<void()> stepped) {
    QObject::connect(ExpandCollapse::of(section), &ExpandCollapse::progressChanged, card,
                     [card, stepped = std::move(stepped)] {
                         if (auto* layout = card->layout()) layout->activate();
                         if (stepped) stepped();
                     });
}

QWidget* menuBarCardSharedPlace(std::initializer_list<QWidget*> parts) {
    auto* place = new QWidget;
    auto* grid = new QGridLayout(place);
    grid->setContentsMargins(0, 0, 0, 0);
    for (auto* part : parts) grid->addWidget(part, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    return place;
}

MenuBarCardDisclosureButton::MenuBarCardDisclosureButton(const ViewEnvironment& env, MenuBarCardExpansion expansion,
                                                         QWidget* parent)
    : QAbstractButton(parent), env_(env), expansion_(std::move(expansion)) {
    setObjectName(QStringLiteral("disclosure"));
    setFixedSize(20, 20);
    setCursor(Qt::PointingHandCursor);
    turn_.setDuration(kMenuBarCardToggleMs);
    turn_.setEasingCurve(QEasingCurve::OutCubic);
    // Setting the duration or the ends also reports a value: only a running turn is drawn.
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (turn_.state() != QAbstractAnimation::Running) return;
        rotation_ = value.toDouble();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] { expansion_.toggle(); });
    sync(false);
}

QString MenuBarCardDisclosureButton::helpText(bool expanded, const std::string& locale) {
    return QString::fromStdString(localized(expanded ? "Collapse details" : "Show details", locale));
}

void MenuBarCardDisclosureButton::sync(bool animated) {
    const bool expanded = expansion_.value();
    const double target = expanded ? 180 : 0;
    setToolTip(helpText(expanded, env_.locale));
    setAccessibleName(helpText(expanded, env_.locale));
    // Already turning there (the flag announced again): carry on, as the card's content does.
    if (turn_.state() == QAbstractAnimation::Running && turn_.endValue().toDouble() == target) return;
    turn_.stop();
    if (!animated || env_.reducedMotion() || rotation_ == target) {
        rotation_ = target;
        update();
        return;
    }
    // From where it is, in the share of the time that the rest of the turn takes: turned back
    // half-way, it keeps step with the card's content, which does the same.
    turn_.setDuration(
        std::max(1, static_cast<int>(std::lround(kMenuBarCardToggleMs * std::abs(target - rotation_) / 180))));
    turn_.setStartValue(rotation_);
    turn_.setEndValue(target);
    turn_.start();
}

void MenuBarCardDisclosureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QColor color = MenuBarCardPalette::secondary(env_.theme());
    color.setAlphaF(0.8);
    const QPixmap chevron = SymbolIcon::pixmap("chevron.down", 10, color, SymbolIcon::scaleOf(painter));
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(MenuBarCardPalette::ink(env_.theme()), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(rotation_);
    painter.drawPixmap(QPointF(-5, -5), chevron);
}

MenuBarCardHeaderToggle::MenuBarCardHeaderToggle(QWidget* row, MenuBarCardExpansion expansion)
    : QObject(row), expansion_(std::move(expansion)) {
    if (expansion_.set) {
        row->installEventFilter(this);
        row->setCursor(Qt::PointingHandCursor);
    }
}

bool MenuBarCardHeaderToggle::eventFilter(QObject* watched, QEvent* event) {
    // Only clicks on the row itself or its labels arrive here: buttons accept their own.
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* row = static_cast<QWidget*>(watched);
        if (mouse->button() == Qt::LeftButton && row->rect().contains(mouse->position().toPoint())) {
            expansion_.toggle();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tallimo
