/*
 * Draws a calendar heatmap as a single widget and handles its pointer, keyboard and accessibility
 * itself. Pointer positions and cell indices are converted through a geometry rebuilt from the
 * current width, so painting, hit testing and accessible rectangles agree after a resize. Hover
 * and keyboard focus are local state that only triggers repaints, while choosing a day emits a
 * signal and leaves the displayed day unchanged. Since the receiver may delete the grid during
 * that signal, select has to be the last thing a handler does. Days become accessible children on
 * demand, registered with Qt and removed by the destructor.
 */
#include "ui/tokens/TokensHeatmapGrid.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/Localization.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/TokensColors.h"

namespace tallimo {

namespace {

QRectF qrect(const ChartRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

}  // namespace

// One day of the grid for assistive technology: a button named by its date, valued by its tokens,
// selected while it is the displayed day; pressing it selects the day like a click.
class TokensHeatmapCellAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TokensHeatmapCellAccessible(TokensHeatmapGrid* grid, std::size_t index) : grid_(grid), index_(index) {}

    // The element can be held by Qt after the grid is gone, so validity needs both a live grid and
    // an index within its cells. Methods that read a cell test this first.
    bool isValid() const override { return grid_ && index_ < grid_->heatmap().cells.size(); }
    // A day is painted, not a QObject, so Qt cannot find its interface through an object. That is
    // why the grid registers each element and keeps its id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text kind) const override {
        if (!isValid()) return {};
        const auto& cell = grid_->heatmap().cells[index_];
        if (kind == QAccessible::Name) return cell.date ? grid_->dateTitle(*cell.date) : QString();
        if (kind == QAccessible::Value)
            return qs(formatTokenCount(cell.tokens, textLocale("Tokens", tokensDisplayLocale())));
        return {};
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        // The grid remembers its focused cell after losing focus, so the cell counts as focused
        // only while the widget itself has the focus.
        state.focused = grid_->hasFocus() && grid_->focusedCell() == index_;
        state.selected = grid_->heatmap().cells[index_].date == grid_->selectedDate();
        return state;
    }
    QRect rect() const override {
        if (!isValid()) return {};
        // Rounds outwards to whole pixels so the square is fully covered: a left edge at 10.4 with
        // a width of 11 ends at 21.4 and becomes 10 to 22. Only the corner needs mapping to the
        // screen, as the size stays the same.
        const QRect local = grid_->cellRect(index_).toAlignedRect();
        return QRect(grid_->mapToGlobal(local.topLeft()), local.size());
    }
    // The cast matters because the class has two bases: the action interface sits at its own
    // address within the object, and returning plain this through a void pointer would give the
    // caller the wrong one.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override {
        if (name != pressAction() || !isValid()) return;
        // Selecting may delete the grid through the signal, so nothing follows it. A cell without
        // a date has nothing to select.
        if (const auto& date = grid_->heatmap().cells[index_].date) grid_->select(*date);
    }

private:
    // A guarded pointer that turns null when the grid is destroyed, which is what isValid relies
    // on.
    QPointer<TokensHeatmapGrid> grid_;
    std::size_t index_;
};

// The grid as a container of its days.
class TokensHeatmapGridAccessible final : public QAccessibleWidget {
public:
    // The grid's friend declaration names this class in the enclosing namespace, so it has to
    // stand outside the unnamed one to reach the private members used below.
    explicit TokensHeatmapGridAccessible(TokensHeatmapGrid* grid) : QAccessibleWidget(grid, QAccessible::Grouping) {}

    // Children are counted by position among the selectable days, not by cell index. If the
    // selectable cells are 3, 4 and 5, child 0 is cell 3 and there are three children.
    int childCount() const override { return static_cast<int>(grid()->selectable_.size()); }
    QAccessibleInterface* child(int ordinal) const override {
        const auto* g = grid();
        if (ordinal < 0 || ordinal >= childCount()) return nullptr;
        const std::size_t index = g->selectable_[static_cast<std::size_t>(ordinal)];
        // An element is made the first time its day is asked for, then found again by cell index.
        // Returning the same object on later calls is needed for indexOfChild, which compares
        // pointers. Registration hands the element to Qt, and the stored id is the grid's handle
        // for deleting it.
        auto found = g->accessibleCells_.find(index);
        if (found == g->accessibleCells_.end()) {
            auto* cell = new TokensHeatmapCellAccessible(const_cast<TokensHeatmapGrid*>(g), index);
            found = g->accessibleCells_.emplace(index, QAccessible::registerAccessibleInterface(cell)).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Going through child creates and registers elements for the days passed on the way, so a
        // search that fails leaves one for each selectable day.
        for (int i = 0; i < childCount(); ++i) {
            if (this->child(i) == child) return i;
        }
        return -1;
    }
    QAccessibleInterface* focusChild() const override {
        const auto& focused = grid()->focused_;
        if (!grid()->hasFocus() || !focused) return nullptr;
        // A focused cell that is not among the selectable days has the ordinal -1, which child
        // answers with null.
        return child(ordinalOf(*focused));
    }
    int ordinalOf(std::size_t index) const {
        const auto& order = grid()->selectable_;
        const auto position = std::find(order.begin(), order.end(), index);
        return position == order.end() ? -1 : static_cast<int>(position - order.begin());
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Assistive technology asks in screen coordinates, while the hit test works in the
        // widget's. A cell that is hit but not selectable is no child, so it gives null as well.
        const auto index = grid()->cellAt(QPointF(grid()->mapFromGlobal(QPoint(x, y))));
        if (!index) return nullptr;
        const auto& order = grid()->selectable_;
        const auto position = std::find(order.begin(), order.end(), *index);
        return position == order.end() ? nullptr : child(static_cast<int>(position - order.begin()));
    }

private:
    // The cast holds because the factory below creates this interface only for a heatmap grid.
    const TokensHeatmapGrid* grid() const { return static_cast<const TokensHeatmapGrid*>(widget()); }
};

namespace {

// Qt passes the fully qualified class name, so the namespace is part of the comparison and a
// rename has to be made here too. Null for other classes lets Qt go on to its other factories.
QAccessibleInterface* heatmapAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("tallimo::TokensHeatmapGrid") && object && object->isWidgetType()) {
        return new TokensHeatmapGridAccessible(static_cast<TokensHeatmapGrid*>(object));
    }
    return nullptr;
}

}  // namespace

// Members are initialised in the order the header declares them, and heatmap_ comes before
// monthMarks_. The marks are read from the member because the parameter has already been moved
// from; swapping the two declarations would read an unset heatmap.
TokensHeatmapGrid::TokensHeatmapGrid(const ViewEnvironment& env, TokensHeatmap heatmap,
                                     std::vector<std::string> weekdayLabels, std::optional<std::string> selectedDate,
                                     std::function<QString(const std::string&)> dateTitle, QWidget* parent)
    : QWidget(parent),
      env_(env),
      heatmap_(std::move(heatmap)),
      weekdayColumn_(TokensHeatmapGeometry::weekdayColumn(weekdayLabels)),
      monthMarks_(TokensHeatmap::spacedMonthMarks(heatmap_.monthMarks)),
      selectedDate_(std::move(selectedDate)),
      dateTitle_(std::move(dateTitle)) {
    // Factories are global to the process, so a static initialiser installs this one with the
    // first grid and later grids skip it.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(heatmapAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(QStringLiteral("heatmapGrid"));
    setAccessibleName(QString::fromStdString(localized("Contributions", env_.locale)));
    // Keeps the cells' own order, which then fixes the order of the accessible children and which
    // day counts as the last one.
    for (std::size_t i = 0; i < heatmap_.cells.size(); ++i) {
        if (heatmap_.cells[i].isSelectable) selectable_.push_back(i);
    }
    // Without tracking, move events arrive only while a button is held, and plain hovering would
    // go unnoticed.
    setMouseTracking(true);
    // The grid stands in for its days in the focus chain.
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(static_cast<int>(TokensHeatmapGeometry::kHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

TokensHeatmapGrid::~TokensHeatmapGrid() {
    // Registered interfaces belong to Qt's accessibility cache and are not children of the widget,
    // so they would stay behind unless deleted by id here.
    for (const auto& [index, id] : accessibleCells_) QAccessible::deleteAccessibleInterface(id);
}

QSize TokensHeatmapGrid::sizeHint() const {
    // A year at the largest cells.
    return {static_cast<int>(TokensHeatmapGeometry::kLabelWidth + 53 * (TokensHeatmapGeometry::kMaximumCell + 3)),
            static_cast<int>(TokensHeatmapGeometry::kHeight)};
}

// The grid never asks for width: a narrow card gets the smallest squares running past its edge.
QSize TokensHeatmapGrid::minimumSizeHint() const { return {0, static_cast<int>(TokensHeatmapGeometry::kHeight)}; }

// Built anew on each call from the present width, so there is no stored geometry to go stale on a
// resize.
TokensHeatmapGeometry TokensHeatmapGrid::gridGeometry() const {
    return TokensHeatmapGeometry(width(), heatmap_.weekCount);
}

QString TokensHeatmapGrid::hoverText() const {
    // Empty both when nothing is hovered and when the hovered cell has no date; the legend then
    // draws no hover text.
    if (!hovered_ || !hovered_->date) return {};
    return dateTitle_(*hovered_->date) + QStringLiteral(" \u00B7 ") +
           qs(formatTokenCount(hovered_->tokens, textLocale("Tokens", tokensDisplayLocale())));
}

QRectF TokensHeatmapGrid::cellRect(std::size_t index) const {
    if (index >= heatmap_.cells.size()) return {};
    const auto geometry = gridGeometry();
    const auto& cell = heatmap_.cells[index];
    const auto square = geometry.square(cell.weekIndex, cell.weekday);
    const auto canvas = geometry.canvas();
    // The geometry places squares relative to the canvas, so the canvas origin is added: a canvas
    // at x 30 and a square at 14 give 44. An index past the cells has already returned an empty
    // rectangle.
    return {canvas.x + square.x, canvas.y + square.y, square.width, square.height};
}

std::optional<std::size_t> TokensHeatmapGrid::cellAt(QPointF point) const {
    const auto geometry = gridGeometry();
    const auto canvas = geometry.canvas();
    // Only the canvas takes the pointer: the weekday column, the month row and the legend do not.
    if (!canvas.contains({point.x(), point.y()})) return std::nullopt;
    // The reverse of cellRect: the canvas origin is subtracted before the lookup, and the cell
    // size comes from the same geometry, so hits follow the squares as painted.
    return TokensHeatmapGeometry::cellAt(heatmap_, {point.x() - canvas.x, point.y() - canvas.y}, geometry.cellSize());
}

void TokensHeatmapGrid::setHovered(std::optional<TokensHeatmap::Cell> cell) {
    // The pointer sends many moves within one square; comparing first avoids a repaint for each of
    // them.
    if (cell == hovered_) return;
    hovered_ = std::move(cell);
    update();
}

void TokensHeatmapGrid::mouseMoveEvent(QMouseEvent* event) {
    const auto index = cellAt(event->position());
    setHovered(index ? std::optional(heatmap_.cells[*index]) : std::nullopt);
}

void TokensHeatmapGrid::leaveEvent(QEvent*) { setHovered(std::nullopt); }

void TokensHeatmapGrid::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const auto index = cellAt(event->position());
    // Gaps between squares and cells without a date do nothing, though the event has been accepted
    // and does not go on to the parent.
    if (!index || !heatmap_.cells[*index].date) return;
    // The page may rebuild (and delete) this grid in answer; nothing here runs after the signal.
    select(*heatmap_.cells[*index].date);
}

// Only announces the choice. The displayed day is set at construction, so the ring does not move
// until the page answers with a new grid.
void TokensHeatmapGrid::select(const std::string& dayKey) { Q_EMIT daySelected(qs(dayKey)); }

void TokensHeatmapGrid::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // With no selectable day there is nothing to focus, and the call to back below would be
    // undefined on an empty vector.
    if (selectable_.empty()) return;
    // The keyboard starts on the displayed day, else on the range's last day.
    std::size_t start = selectable_.back();
    // The focused cell survives a loss of focus, so coming back resumes on the same day and the
    // displayed day matters only the first time.
    if (focused_) {
        start = *focused_;
    } else if (const auto ringed = TokensHeatmapGeometry::cellOf(heatmap_, selectedDate_)) {
        start = *ringed;
    }
    setFocused(start);
}

void TokensHeatmapGrid::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // The focused cell is kept; only its ring has to disappear, which the repaint does because
    // painting checks hasFocus.
    update();
}

void TokensHeatmapGrid::setFocused(std::size_t index) {
    focused_ = index;
    update();
    // The event needs the child's ordinal, not the cell index, and the ordinal must match the one
    // TokensHeatmapGridAccessible uses. The event is sent only when the grid has the focus and an
    // assistive client is active.
    const auto position = std::find(selectable_.begin(), selectable_.end(), index);
    if (hasFocus() && position != selectable_.end() && QAccessible::isActive()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(static_cast<int>(position - selectable_.begin()));
        QAccessible::updateAccessibility(&focus);
    }
}

std::optional<std::size_t> TokensHeatmapGrid::neighbour(int weeks, int days) const {
    if (!focused_) return std::nullopt;
    const auto& from = heatmap_.cells[*focused_];
    // Up and down run on through the week boundary, as the days follow one another.
    int week = from.weekIndex + weeks;
    // Row 0 in week 10 moved up gives row -1, which becomes row 6 of week 9; row 6 moved down
    // becomes row 0 of week 11. One correction by 7 is enough for the single steps the arrow keys
    // pass.
    int weekday = from.weekday + days;
    if (weekday < 0) {
        weekday += 7;
        --week;
    } else if (weekday > 6) {
        weekday -= 7;
        ++week;
    }
    // Searches only the selectable days, so a step beyond the range finds nothing and the caller
    // keeps its focus.
    for (const std::size_t index : selectable_) {
        const auto& cell = heatmap_.cells[index];
        if (cell.weekIndex == week && cell.weekday == weekday) return index;
    }
    return std::nullopt;
}

void TokensHeatmapGrid::keyPressEvent(QKeyEvent* event) {
    std::optional<std::size_t> next;
    switch (event->key()) {
        case Qt::Key_Left:
            next = neighbour(-1, 0);
            break;
        case Qt::Key_Right:
            next = neighbour(1, 0);
            break;
        case Qt::Key_Up:
            next = neighbour(0, -1);
            break;
        case Qt::Key_Down:
            next = neighbour(0, 1);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (focused_ && heatmap_.cells[*focused_].date) {
                event->accept();
                // The page may rebuild (and delete) this grid in answer; nothing here runs after.
                select(*heatmap_.cells[*focused_].date);
                return;
            }
            // With no dated day in focus the key goes to the base class, which leaves it for the
            // parent to handle.
            QWidget::keyPressEvent(event);
            return;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    // An arrow at the edge of the range stays put rather than leaving the grid.
    event->accept();
    // The focus moves only if a neighbour was found; the key was accepted either way.
    if (next) setFocused(*next);
}

void TokensHeatmapGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One geometry serves the whole pass, so labels, squares, rings and legend share the same cell
    // size. Later steps draw over earlier ones: squares, hover outline, selection ring, then focus
    // ring.
    const auto geometry = gridGeometry();
    const auto canvas = geometry.canvas();
    const QColor secondary = env_.color(ThemeColor::secondaryText);

    painter.setPen(secondary);
    painter.setFont(Fonts::caption2());
    for (const auto& mark : monthMarks_) {
        painter.drawText(QRectF(geometry.monthMarkX(mark.weekIndex), 0, 200, TokensHeatmapGeometry::kMonthRowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, qs(mark.title));
    }
    painter.setFont(Fonts::system(9));
    for (int row = 0; row < 7; ++row) {
        painter.drawText(qrect(geometry.weekdayLabel(row)), Qt::AlignLeft | Qt::AlignVCenter, qs(weekdayColumn_[row]));
    }

    painter.save();
    // From here to the restore, coordinates are relative to the canvas, as square, hoverOutline
    // and ring return them.
    painter.translate(canvas.x, canvas.y);
    painter.setPen(Qt::NoPen);
    QColor levels[5];
    // The five shades are looked up once per paint, not once per cell, and from the current theme.
    for (int level = 0; level < 5; ++level) levels[level] = TokensColors::heatmapLevel(level, env_.theme());
    for (const auto& cell : heatmap_.cells) {
        if (!cell.isSelectable) continue;
        // The clamp keeps the index inside the array of five: an intensity of 7 uses shade 4, and
        // -1 uses shade 0.
        painter.setBrush(levels[std::clamp(cell.intensity, 0, 4)]);
        painter.drawRoundedRect(qrect(geometry.square(cell.weekIndex, cell.weekday)),
                                TokensHeatmapGeometry::kCornerRadius, TokensHeatmapGeometry::kCornerRadius);
    }
    // The outlines that follow are strokes only; with a brush still set they would paint over the
    // squares they surround.
    painter.setBrush(Qt::NoBrush);
    // The displayed day gets no hover outline, as its own ring is drawn next.
    if (hovered_ && hovered_->date != selectedDate_) {
        painter.setPen(QPen(secondary, 1));
        painter.drawRoundedRect(qrect(geometry.hoverOutline(hovered_->weekIndex, hovered_->weekday)),
                                TokensHeatmapGeometry::kHoverCornerRadius, TokensHeatmapGeometry::kHoverCornerRadius);
    }
    if (const auto ringed = TokensHeatmapGeometry::cellOf(heatmap_, selectedDate_)) {
        const auto& cell = heatmap_.cells[*ringed];
        // Stroked inside its edge: the pen's middle runs half a line in.
        const double inset = TokensHeatmapGeometry::kRingLineWidth / 2;
        const QRectF ring = qrect(geometry.ring(cell.weekIndex, cell.weekday)).adjusted(inset, inset, -inset, -inset);
        painter.setPen(QPen(env_.color(ThemeColor::primaryText), TokensHeatmapGeometry::kRingLineWidth));
        painter.drawRoundedRect(ring, TokensHeatmapGeometry::kRingCornerRadius - inset,
                                TokensHeatmapGeometry::kRingCornerRadius - inset);
    }
    // The focused cell is remembered while the grid is out of focus, so both conditions are needed
    // to show the ring only during keyboard use.
    if (focused_ && hasFocus()) {
        // The shared ring just outside the selection's ring, so it shows on the chosen day too.
        const auto& cell = heatmap_.cells[*focused_];
        FocusRing::stroke(painter,
                          qrect(geometry.ring(cell.weekIndex, cell.weekday))
                              .adjusted(-FocusRing::kWidth, -FocusRing::kWidth, FocusRing::kWidth, FocusRing::kWidth),
                          FocusRing::color(env_.theme()), TokensHeatmapGeometry::kRingCornerRadius + FocusRing::kWidth);
    }
    // The legend is placed in widget coordinates, so the canvas offset has to be undone first.
    painter.restore();
    paintLegend(painter, geometry);
}

void TokensHeatmapGrid::paintLegend(QPainter& painter, const TokensHeatmapGeometry& geometry) {
    const double top = geometry.legendTop();
    const QFont font = Fonts::caption2();
    const QFontMetricsF metrics(font);
    // The row is as high as the taller of a square and a line of text, and both are centred on its
    // middle.
    const double height = std::max(geometry.cellSize(), metrics.height());
    const double middle = top + height / 2;
    const double cell = geometry.cellSize();
    painter.setFont(font);
    painter.setPen(env_.color(ThemeColor::secondaryText));
    // Laid out from the trailing edge: "High", the five shades, "Low"; 6 points apart.
    double x = width();
    const QString high = qs(localized("High", env_.locale));
    x -= metrics.horizontalAdvance(high);
    painter.drawText(QRectF(x, top, metrics.horizontalAdvance(high) + 1, height), Qt::AlignLeft | Qt::AlignVCenter,
                     high);
    painter.setPen(Qt::NoPen);
    // Counts down because x moves left, which puts shade 0 next to "Low". With a width of 700,
    // "High" 20 wide and cells of 11, "High" starts at 680 and the squares at 663, 646, 629, 612
    // and 595.
    for (int level = 4; level >= 0; --level) {
        x -= 6 + cell;
        painter.setBrush(TokensColors::heatmapLevel(level, env_.theme()));
        painter.drawRoundedRect(QRectF(x, middle - cell / 2, cell, cell), TokensHeatmapGeometry::kCornerRadius,
                                TokensHeatmapGeometry::kCornerRadius);
    }
    const QString low = qs(localized("Low", env_.locale));
    x -= 6 + metrics.horizontalAdvance(low);
    // The squares were drawn without a pen, and text drawn that way would not show, so the text
    // colour is set again.
    painter.setPen(env_.color(ThemeColor::secondaryText));
    painter.drawText(QRectF(x, top, metrics.horizontalAdvance(low) + 1, height), Qt::AlignLeft | Qt::AlignVCenter, low);
    const QString hover = hoverText();
    // The hover text gets what is left of "Low", less a gap of 6. In the same example, "Low" 18
    // wide starts at 571 and leaves 565. In a narrow grid x can fall below 6, and the width is
    // then held at 0 instead of turning negative.
    if (!hover.isEmpty()) {
        painter.setFont(Fonts::monospacedDigits(font));
        const QString fitted = metrics.elidedText(hover, Qt::ElideRight, std::max(0.0, x - 6));
        painter.drawText(QRectF(0, top, std::max(0.0, x - 6), height), Qt::AlignLeft | Qt::AlignVCenter, fitted);
    }
}

}  // namespace tallimo
