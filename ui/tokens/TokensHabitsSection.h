#pragma once
// The tokens page's habits: the busiest weekday with its share of all tokens, the biggest single
// day, and the tokens of each weekday as bars read Monday to Sunday. Shown while the profile's days
// have tokens; weekday names and the day's date follow the page's locale.
#include <QWidget>

#include <string>

#include "core/app/presentation/TokensHabitsFigures.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class TokensHabitsSection : public QWidget {
    Q_OBJECT
public:
    TokensHabitsSection(const ViewEnvironment& env, const TokensHabits& habits, QWidget* parent = nullptr);

    const TokensHabitsFigures& figures() const { return figures_; }
    /// The full name of weekday `index` (0 Sunday … 6 Saturday) in `locale`; empty for any other index.
    static QString weekdayName(int index, const std::string& locale);
    /// The short name ("Mon") of weekday `index`; empty for any other index.
    static QString shortWeekdayName(int index, const std::string& locale);

private:
    QWidget* makeHeader();
    QWidget* makeHighlights();
    QWidget* makeWeekdayChart();
    QWidget* makeStat(const char* name, const QString& title, const QString& value, const QString& detail);

    const ViewEnvironment& env_;
    TokensHabitsFigures figures_;
};

}  // namespace tallimo
