/*
 * Shows a control row that opens and closes a list of label and value rows beneath it. The control
 * is a plain widget whose hover, click, key and paint events are caught in an event filter; clicks
 * and keys lead from there to toggle() and so to setExpanded(). The ExpandCollapse object of the
 * rows widget carries the movement, and its progress also sets the angle of the chevron. New lines
 * replace the rows whether the list is open or closed.
 */
#include "ui/overview/QuotaDetails.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "ui/components/Controls.h"
#include "ui/components/ExpandCollapse.h"
#include "ui/components/FocusRing.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/overview/OverviewLabels.h"

namespace tallimo {

// Builds the control and an empty, hidden container; the rows themselves come with setLines().
// Widgets made here without a parent get one when their layout is given them.
QuotaDetails::QuotaDetails(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setObjectName("quotaDetails");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    control_ = new QWidget;
    control_->setObjectName("detailsToggle");
    control_->setCursor(Qt::PointingHandCursor);
    // A plain widget gets HoverEnter and HoverLeave only with this attribute, and hovered_ is kept
    // from those two events.
    control_->setAttribute(Qt::WA_Hover);
    control_->installEventFilter(this);
    // Tab reaches the control, but a click does not give it the focus.
    control_->setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(control_);
    // Room round the text for the focus ring, so the ring never crosses a letter.
    row->setContentsMargins(FocusRing::kRoom, 8, FocusRing::kRoom, 8);
    auto* title = looks_.add(
        OverviewLabels::make(localized("Details", environment.locale), OverviewLabels::font(12, QFont::Medium),
                             environment.color(ThemeColor::primaryText)),
        ThemeColor::primaryText, environment);
    row->addWidget(title);
    row->addStretch(1);
    // Keeps 14 pixels free for the chevron, which is painted rather than laid out: its own 12 plus
    // the 2 that paintControl() leaves on its right.
    row->addSpacing(14);
    column->addWidget(control_);

    rows_ = new QWidget;
    rows_->setObjectName("detailRows");
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 4, 0, 0);
    rowsLayout_->setSpacing(0);
    rows_->setVisible(false);
    column->addWidget(rows_);
    // The rows open a little quicker than the card; the chevron turns with them.
    auto* motion = ExpandCollapse::of(rows_);
    motion->setDuration(kRowsDurationMs);
    // The chevron's angle is read while painting, so each step of the movement has to repaint the
    // control.
    connect(motion, &ExpandCollapse::progressChanged, control_, qOverload<>(&QWidget::update));
    control_->setAccessibleName(OverviewLabels::qt(localized("Details", environment.locale)));
    control_->setAccessibleDescription(OverviewLabels::qt(localized("Show details", environment.locale)));
}

// Unchanged lines return early, which keeps the row widgets and with them any value text selected
// with the mouse.
void QuotaDetails::setLines(const std::vector<QuotaDetailLine>& lines) {
    if (lines == lines_) return;
    lines_ = lines;
    rebuildRows();
}

// expanded_ takes the target at once while the rows may still be moving, so a toggle() during the
// movement flips the target, whatever position the rows have reached.
void QuotaDetails::setExpanded(bool expanded) {
    expanded_ = expanded;
    // The rows open and close like the card; at once with reduced motion or while not on screen.
    ExpandCollapse::of(rows_)->setExpanded(expanded_, environment_.reducedMotion() || !isVisible());
    control_->setAccessibleDescription(
        OverviewLabels::qt(localized(expanded_ ? "Hide details" : "Show details", environment_.locale)));
    control_->update();
}

// Labels are coloured again in place through looks_; the chevron and the hover background look
// their colours up while painting, so a repaint is enough for them. No row is rebuilt.
void QuotaDetails::applyLook() {
    // The rows' dividers and the control paint in the look's colours.
    looks_.apply(environment_);
    update();
    control_->update();
}

// Halfway open the progress is 0.5, which gives 90 * 0.5 = 45 degrees.
double QuotaDetails::chevronTurn() const { return 90 * ExpandCollapse::of(rows_)->progress(); }

void QuotaDetails::rebuildRows() {
    // takeAt() hands the item over, so it is deleted here together with the row or divider it
    // holds; deleting the item alone would leave the widget behind as a child of rows_.
    while (auto* item = rowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor secondary = environment_.color(ThemeColor::secondaryText);
    const QColor primary = environment_.color(ThemeColor::primaryText);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        auto* row = new QWidget;
        row->setObjectName(OverviewLabels::qt("detail-" + lines_[i].id));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 9, 0, 9);
        layout->setSpacing(16);
        auto* label = looks_.add(OverviewLabels::make(lines_[i].label, OverviewLabels::callout(), secondary),
                                 ThemeColor::secondaryText, environment_);
        auto* value = looks_.add(
            OverviewLabels::make(lines_[i].value, OverviewLabels::figures(OverviewLabels::callout()), primary),
            ThemeColor::primaryText, environment_);
        value->setAlignment(Qt::AlignRight | Qt::AlignTop);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label, 0, Qt::AlignTop);
        layout->addStretch(1);
        layout->addWidget(value, 0, Qt::AlignTop);
        rowsLayout_->addWidget(row);
        // Dividers go between rows only: three lines give one after the first and one after the
        // second, none after the last.
        if (i + 1 < lines_.size()) {
            auto* divider = new ThemeDivider(environment_);
            divider->setObjectName("detailDivider");
            rowsLayout_->addWidget(divider);
        }
    }
}

bool QuotaDetails::eventFilter(QObject* watched, QEvent* event) {
    if (watched != control_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
            hovered_ = event->type() == QEvent::HoverEnter;
            control_->update();
            break;
        case QEvent::MouseButtonRelease:
            // Only a left release inside the control toggles, so a press can still be called off
            // by dragging away before letting go.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                control_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
                toggle();
                return true;
            }
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                toggle();
                return true;
            }
            break;
        }
        case QEvent::Paint:
            // Painted before the control handles the event itself. The event then goes on, and the
            // title, being a child widget, is drawn on top of the hover background.
            paintControl(control_);
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void QuotaDetails::paintControl(QWidget* control) {
    QPainter painter(control);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered_) {
        QPainterPath path;
        // The shape reaches 2 pixels past the left and right edges, where the widget clips it, so
        // the rounding shows less at the sides.
        path.addRoundedRect(QRectF(control->rect()).adjusted(-2, 0, 2, 0), 8, 8);
        painter.fillPath(path, environment_.color(ThemeColor::hoverBackground));
    }
    // The chevron points right while closed and turns a quarter clockwise as the rows open.
    constexpr int kChevron = 12;
    const QPixmap chevron = SymbolIcon::pixmap("chevron.right", kChevron, environment_.color(ThemeColor::secondaryText),
                                               SymbolIcon::scaleOf(painter));
    // With the origin moved to the chevron's centre, the rotation turns it on the spot and the
    // pixmap starts at (-6, -6). The restore afterwards gives the focus ring the control's own
    // coordinates back.
    painter.save();
    // Clear of the ring, within the room the row keeps on its right.
    painter.translate(control->width() - FocusRing::kRoom - 2 - kChevron / 2.0, control->height() / 2.0);
    painter.rotate(chevronTurn());
    painter.drawPixmap(QPointF(-kChevron / 2.0, -kChevron / 2.0), chevron);
    painter.restore();
    // The shared ring round the whole row while the keyboard brought the focus there.
    FocusRing::paint(painter, *control, QRectF(control->rect()), 8, environment_.theme());
}

}  // namespace tallimo
