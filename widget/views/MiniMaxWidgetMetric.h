#pragma once
// One window as a block of a segmented scale: a title column (title, reset line, note) beside a
// large figure, and the scale under them; `compact` is the denser set of sizes. The figure keeps
// its size while the title shrinks.
#include <QWidget>

#include <optional>

#include "widget/content/ProviderWidgetContent.h"

class QBoxLayout;

namespace tallimo {

class WidgetSegmentedScale;
class WidgetText;

class MiniMaxWidgetMetric : public QWidget {
public:
    MiniMaxWidgetMetric(const WidgetMetric& metric, const ProviderWidgetContent& data,
                        const WidgetRenderEnvironment& environment, double fontSize, bool compact,
                        std::optional<double> tickHeight = std::nullopt, QWidget* parent = nullptr);

    /// The scale, or null for a window without a figure.
    WidgetSegmentedScale* scale() const { return scale_; }

private:
    WidgetSegmentedScale* scale_ = nullptr;
};

/// The one-line variant for the rows of the multi-connection views: title and figure on a
/// baseline, a small scale, and optionally the reset line.
class MiniMaxCompactWidgetMetric : public QWidget {
public:
    MiniMaxCompactWidgetMetric(const WidgetMetric& metric, const ProviderWidgetContent& data,
                               const WidgetRenderEnvironment& environment, bool showsReset,
                               std::optional<QColor> progressTint = std::nullopt, QWidget* parent = nullptr);

    WidgetSegmentedScale* scale() const { return scale_; }
    /// Whether the title fits beside the figure in `width` (at its smallest size).
    bool titleFitsWithin(int width) const;
    /// Moves the figure from beside the title to the end of the scale, leaving the title the whole
    /// width: the form for a column too narrow for both on one line. Without a scale the title
    /// takes a second line instead.
    void placeFigureAfterScale();

private:
    WidgetSegmentedScale* scale_ = nullptr;
    WidgetText* title_ = nullptr;
    QWidget* value_ = nullptr;
    QBoxLayout* top_ = nullptr;
    QBoxLayout* scaleRow_ = nullptr;
};

}  // namespace tallimo
