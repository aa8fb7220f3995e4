#pragma once
// The tokens page's contributions: the "Contributions" title with the count of active days, and a
// card holding the heatmap of the profile's range and, under a rule, the displayed day's summary the
// page hands in. A click on a day of the heatmap asks the page to display that day.
#include <QWidget>

#include <string>

#include "core/app/tokens/TokensHeatmap.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class TokensHeatmapGrid;

class ContributionsSection : public QWidget {
    Q_OBJECT
public:
    /// `displayedDay` gets the ring; `daySummary` (owned from here on) goes under the grid, when given.
    ContributionsSection(const ViewEnvironment& env, const TokensHeatmap& heatmap, const std::string& displayedDay,
                         QWidget* daySummary = nullptr, QWidget* parent = nullptr);

    /// Nothing for a heatmap without weeks.
    TokensHeatmapGrid* grid() const { return grid_; }
    /// Weekday names of the page's locale, Sunday first.
    static std::vector<std::string> weekdayLabels(const std::string& locale);

Q_SIGNALS:
    void daySelected(const QString& dayKey);

private:
    TokensHeatmapGrid* grid_ = nullptr;
};

}  // namespace tallimo
