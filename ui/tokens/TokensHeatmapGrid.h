#pragma once
// The contributions grid: one rounded square per day of the profile's range, a column per week
// (Monday on top), shaded by activity level, with month names above, weekday names down the side and
// a legend row ("Low", the five shades, "High") that also shows the hovered day's date and tokens. A
// ring marks the page's displayed day; clicking a day in the range selects it. The grid takes the
// keyboard focus for its days: Tab reaches it, the arrow keys move between days (up and down a day,
// left and right a week), and Enter or Space selects the day. All squares are drawn in one pass; the
// geometry is TokensHeatmapGeometry's.
#include <QAccessible>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app/presentation/TokensHeatmapGeometry.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class TokensHeatmapGrid : public QWidget {
    Q_OBJECT
public:
    /// `weekdayLabels` run Sunday first; `dateTitle` writes a day key for the hover text and for
    /// assistive technology.
    TokensHeatmapGrid(const ViewEnvironment& env, TokensHeatmap heatmap, std::vector<std::string> weekdayLabels,
                      std::optional<std::string> selectedDate, std::function<QString(const std::string&)> dateTitle,
                      QWidget* parent = nullptr);

    const TokensHeatmap& heatmap() const { return heatmap_; }
    const std::optional<std::string>& selectedDate() const { return selectedDate_; }
    TokensHeatmapGeometry gridGeometry() const;
    /// The cell under the pointer, if it is a day of the range.
    const std::optional<TokensHeatmap::Cell>& hovered() const { return hovered_; }
    /// "Mar 5, 2025 · 1.2M" while a day is hovered, else empty.
    QString hoverText() const;
    /// A cell's square in this widget's coordinates.
    QRectF cellRect(std::size_t index) const;
    QPointF cellCenter(std::size_t index) const { return cellRect(index).center(); }
    /// The date text of a day key.
    QString dateTitle(const std::string& dayKey) const { return dateTitle_(dayKey); }
    /// Selects a day as a click would.
    void select(const std::string& dayKey);
    /// The day the keyboard is on (a cell index), while the grid has had the focus.
    std::optional<std::size_t> focusedCell() const { return focused_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    ~TokensHeatmapGrid() override;

Q_SIGNALS:
    void daySelected(const QString& dayKey);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class TokensHeatmapGridAccessible;
    std::optional<std::size_t> cellAt(QPointF point) const;
    void setHovered(std::optional<TokensHeatmap::Cell> cell);
    void setFocused(std::size_t index);
    /// The day `weeks` columns and `days` rows away from the focused one, if it is in the range.
    std::optional<std::size_t> neighbour(int weeks, int days) const;
    void paintLegend(QPainter& painter, const TokensHeatmapGeometry& geometry);

    const ViewEnvironment& env_;
    TokensHeatmap heatmap_;
    std::vector<std::string> weekdayColumn_;
    std::vector<TokensHeatmap::MonthMark> monthMarks_;
    std::optional<std::string> selectedDate_;
    std::function<QString(const std::string&)> dateTitle_;
    std::optional<TokensHeatmap::Cell> hovered_;
    std::optional<std::size_t> focused_;
    /// Indices of the days of the range, the grid's accessible children in order.
    std::vector<std::size_t> selectable_;
    /// The accessible elements made for days so far, by cell index; removed with the grid.
    mutable std::map<std::size_t, QAccessible::Id> accessibleCells_;
};

}  // namespace tallimo
