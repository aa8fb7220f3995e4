/*
 * Opens and closes the token cards. A part that is shown or hidden has its own ExpandCollapse, and
 * the progress of the growing section also drives the card's layout and the chevron. A click, on
 * the button or on a header row with a MenuBarCardHeaderToggle, does no more than flip the flag
 * through MenuBarCardExpansion; the card then has to call showMenuBarCardPart for its parts and
 * sync for the button.
 */
#include "ui/tray/MenuBarCardDisclosureButton.h"

#include <QGridLayout>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

#include "core/platform/Localization.h"
#include "ui/components/ExpandCollapse.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {

void showMenuBarCardPart(QWidget* part, bool shown, bool grows, bool animated, const ViewEnvironment& env) {
    auto* motion = ExpandCollapse::of(part);
    motion->setDuration(kMenuBarCardToggleMs);
    motion->setGrows(grows);
    // The second argument asks for the change at once. A part in a window that is not visible
    // jumps to its end state, so a card being built does not play its opening.
    motion->setExpanded(shown, !animated || env.reducedMotion() || !part->window()->isVisible());
}

void followMenuBarCardSection(QWidget* card, QWidget* section, std::function<void()> stepped) {
    // With the card as context object, the connection ends when the card is destroyed, so the
    // handler never runs with a dangling card pointer.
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
    connect(this, &QAbstractButton::clicked, this, [this] { expansion_.toggle(); });
    sync();
}

void MenuBarCardDisclosureButton::follow(QWidget* section) {
    section_ = ExpandCollapse::of(section);
    connect(section_, &ExpandCollapse::progressChanged, this, qOverload<>(&QWidget::update));
    update();
}

double MenuBarCardDisclosureButton::rotation() const {
    // Halfway open, at progress 0.5, the chevron stands at 90 degrees. Without a followed section,
    // or once that is gone, it jumps between 0 and 180 with the flag.
    if (section_) return 180 * section_->progress();
    return expansion_.value() ? 180 : 0;
}

QString MenuBarCardDisclosureButton::helpText(bool expanded, const std::string& locale) {
    return QString::fromStdString(localized(expanded ? "Collapse details" : "Show details", locale));
}

void MenuBarCardDisclosureButton::sync() {
    const bool expanded = expansion_.value();
    setToolTip(helpText(expanded, env_.locale));
    setAccessibleName(helpText(expanded, env_.locale));
    update();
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
    // The origin moves to the button's centre, so the turn goes around it, and the chevron of 10
    // points starts at -5 to stay centred.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(rotation());
    painter.drawPixmap(QPointF(-5, -5), chevron);
}

MenuBarCardHeaderToggle::MenuBarCardHeaderToggle(QWidget* row, MenuBarCardExpansion expansion)
    : QObject(row), expansion_(std::move(expansion)) {
    // Without a setter a click could change nothing, so the row gets neither the filter nor the
    // hand cursor.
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
        // Qt sends the release to the widget where the press began, even when the pointer has left
        // it, so letting go off the row cancels the click.
        if (mouse->button() == Qt::LeftButton && row->rect().contains(mouse->position().toPoint())) {
            expansion_.toggle();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tallimo
