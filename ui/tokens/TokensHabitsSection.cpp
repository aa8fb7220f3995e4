/*
 * Builds a habits panel once, in its constructor, from figures worked out before any widget
 * exists. The header, the two highlight stats and the weekday chart are each made by a helper that
 * reads those figures and hands back a widget without a parent; the constructor places them in
 * layouts, which take ownership. Nothing here refreshes the texts or bars afterwards, so new
 * habits or another locale need a new section. Colours come from the shared view environment,
 * which has to outlive the section.
 */
#include "ui/tokens/TokensHabitsSection.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "core/app/presentation/TokensDayText.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/platform/Localization.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/TokensColors.h"
#include "ui/tokens/TokensProfileCard.h"

namespace tallimo {

namespace {

// Qt counts weekdays from Monday (1) to Sunday (7); the habits from Sunday (0).
QString dayName(int index, const std::string& locale, QLocale::FormatType format) {
    // Index 0 becomes Qt's 7 for Sunday, while 1 to 6 pass through unchanged, so 3 stays
    // Wednesday. Anything outside 0 to 6 gives an empty string and never reaches QLocale.
    if (index < 0 || index > 6) return {};
    return QLocale(qs(locale)).dayName(index == 0 ? 7 : index, format);
}

// The area one weekday's bar stands in: the bar at the bottom, centred, top corners rounded.
class WeekdayBarArea final : public QWidget {
public:
    // The fill is the accent of the look the bar is painted in, full for the top day, faint else.
    WeekdayBarArea(const ViewEnvironment& env, double barHeight, bool top)
        : env_(env), barHeight_(barHeight), top_(top) {
        // The same fixed height for each weekday, whatever its bar, gives the bars a common bottom
        // line and keeps the counts above them level.
        setFixedHeight(static_cast<int>(TokensHabitsFigures::kBarAreaHeight));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double width = std::min<double>(TokensHabitsFigures::kBarMaxWidth, this->width());
        const QRectF bar((this->width() - width) / 2, height() - barHeight_, width, barHeight_);
        // The radius is capped so the corner curves stay inside the bar. A bar 3 high gets a
        // radius of 3, and its sides end exactly at the bottom edge; one 8 wide gets at most 4,
        // where the two curves meet in the middle.
        const double radius = std::min({5.0, bar.width() / 2, bar.height()});
        QPainterPath path;
        path.moveTo(bar.bottomLeft());
        path.lineTo(bar.left(), bar.top() + radius);
        path.quadTo(bar.topLeft(), QPointF(bar.left() + radius, bar.top()));
        path.lineTo(bar.right() - radius, bar.top());
        path.quadTo(bar.topRight(), QPointF(bar.right(), bar.top() + radius));
        path.lineTo(bar.bottomRight());
        path.closeSubpath();
        // The accent is looked up at paint time, so after a change of theme a repaint is enough
        // and no colour has to be stored.
        QColor fill = TokensColors::accent(env_.theme());
        fill.setAlphaF(top_ ? 1.0 : 0.28);
        painter.fillPath(path, fill);
    }

private:
    // Held by reference and read on each paint, so the environment must live longer than this
    // widget.
    const ViewEnvironment& env_;
    double barHeight_;
    bool top_;
};

}  // namespace

QString TokensHabitsSection::weekdayName(int index, const std::string& locale) {
    return dayName(index, locale, QLocale::LongFormat);
}

QString TokensHabitsSection::shortWeekdayName(int index, const std::string& locale) {
    return dayName(index, locale, QLocale::ShortFormat);
}

// The figures are computed in the initialiser list because the make functions called from the body
// already read them. Two locales go in: the one textLocale picks for the "Tokens" texts, and the
// page's own.
TokensHabitsSection::TokensHabitsSection(const ViewEnvironment& env, const TokensHabits& habits, QWidget* parent)
    : QWidget(parent),
      env_(env),
      figures_(TokensHabitsFigures::make(habits, textLocale("Tokens", tokensDisplayLocale()), env.locale)) {
    setObjectName(QStringLiteral("habitsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(makeHeader());
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    stack->addWidget(makeHighlights());
    stack->addWidget(makeWeekdayChart());
    column->addWidget(new TokensProfileCard(env_, content, 18));
}

QWidget* TokensHabitsSection::makeHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* title = new TokensSectionTitle(env_, qs(localized("Habits", env_.locale)));
    row->addWidget(title, 0, Qt::AlignBottom);
    row->addStretch(1);
    const QFont captionFont = Fonts::caption();
    auto* caption =
        tokensLabel(qs(localized("Latest 12 months", env_.locale)), captionFont, env_, ThemeColor::secondaryText);
    caption->setObjectName(QStringLiteral("habitsRange"));
    // Both texts sit on the title's baseline.
    const int lift = QFontMetrics(Fonts::system(17, QFont::DemiBold)).descent() - QFontMetrics(captionFont).descent();
    // Bottom alignment alone would line up the labels' lower edges, not their baselines. The
    // caption is raised by the difference in descent: 5 for the title and 3 for the caption gives
    // a margin of 2. If the caption's descent is the larger, the margin stays 0. The font measured
    // above has to match the one the title is drawn in.
    caption->setContentsMargins(0, 0, 0, std::max(0, lift));
    row->addWidget(caption, 0, Qt::AlignBottom);
    return header;
}

// Stacks title, value and detail in one column without outer margins. The name becomes the object
// name, by which the widget can be looked up, and is read as Latin-1. The caller adds the side
// margin through the returned widget's layout.
QWidget* TokensHabitsSection::makeStat(const char* name, const QString& title, const QString& value,
                                       const QString& detail) {
    auto* stat = new QWidget;
    stat->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(stat);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* titleLabel =
        tokensLabel(title, Fonts::weighted(Fonts::caption(), QFont::DemiBold), env_, ThemeColor::secondaryText);
    titleLabel->setObjectName(QStringLiteral("habitTitle"));
    column->addWidget(titleLabel);
    auto* valueLabel = new ElidedLabel(value);
    valueLabel->setObjectName(QStringLiteral("habitValue"));
    valueLabel->setFont(Fonts::weighted(Fonts::title3(), QFont::DemiBold));
    setTextColor(valueLabel, env_, ThemeColor::primaryText);
    column->addWidget(valueLabel);
    auto* detailLabel = tokensLabel(detail, Fonts::caption(), env_, ThemeColor::secondaryText);
    detailLabel->setObjectName(QStringLiteral("habitDetail"));
    detailLabel->setWordWrap(true);
    // Wrapped text may take two lines at most: with a line spacing of 16 the label stops at 32
    // high, so a long detail cannot keep stretching the row.
    detailLabel->setMaximumHeight(2 * QFontMetrics(detailLabel->font()).lineSpacing());
    column->addWidget(detailLabel);
    // Takes up spare height below the text, so the two stats stay aligned at the top when one
    // detail wraps and the other does not.
    column->addStretch(1);
    // The three texts are joined into one name, so assistive technology can announce the stat as a
    // whole from its container.
    stat->setAccessibleName(QStringList{title, value, detail}.join(QStringLiteral(", ")));
    return stat;
}

QWidget* TokensHabitsSection::makeHighlights() {
    auto* highlights = new QWidget;
    auto* row = new QHBoxLayout(highlights);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* top = makeStat("mostProductiveDay", qs(localized("Most productive day", env_.locale)),
                         weekdayName(figures_.topWeekday, tokensDateLocale(env_.locale)), qs(figures_.topDetail));
    // The row has no spacing of its own, so this right margin and the matching left margin of the
    // second stat make the whole gap around the rule. Equal stretch factors share the remaining
    // width evenly.
    top->layout()->setContentsMargins(0, 0, 16, 0);
    row->addWidget(top, 1);
    row->addWidget(new TokensProfileRule(env_, true));
    auto* biggest = makeStat("biggestDay", qs(localized("Biggest day", env_.locale)), qs(figures_.biggestValue),
                             TokensColors::dayTitle(figures_.biggestDayKey, tokensDateLocale(env_.locale)) +
                                 QStringLiteral(" \u00B7 ") + qs(figures_.biggestCost));
    biggest->layout()->setContentsMargins(16, 0, 0, 0);
    row->addWidget(biggest, 1);
    return highlights;
}

QWidget* TokensHabitsSection::makeWeekdayChart() {
    auto* chart = new QWidget;
    chart->setObjectName(QStringLiteral("weekdayChart"));
    auto* column = new QVBoxLayout(chart);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(tokensLabel(qs(localized("Tokens by weekday", env_.locale)),
                                  Fonts::weighted(Fonts::caption(), QFont::DemiBold), env_, ThemeColor::secondaryText));
    auto* bars = new QHBoxLayout;
    bars->setSpacing(8);
    // Bars are laid out in the order the figures hold them; no sorting happens here. The top day
    // differs in three ways, all taken from isTop: text colour, font weight and the strength of
    // the fill.
    for (const auto& bar : figures_.bars) {
        const ThemeColor text = bar.isTop ? ThemeColor::primaryText : ThemeColor::secondaryText;
        const QFont::Weight weight = bar.isTop ? QFont::DemiBold : QFont::Normal;
        auto* item = new QWidget;
        item->setObjectName(QStringLiteral("weekdayBar"));
        // The accessible name uses the full weekday, since the visible label has only the short
        // form; the count follows as the description.
        item->setAccessibleName(weekdayName(bar.weekday, tokensDateLocale(env_.locale)));
        item->setAccessibleDescription(qs(bar.countText));
        auto* stack = new QVBoxLayout(item);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        auto* count = new ElidedLabel(qs(bar.countText), Qt::ElideRight, 0.7);
        count->setObjectName(QStringLiteral("weekdayCount"));
        count->setFont(Fonts::monospacedDigits(Fonts::weighted(Fonts::caption2(), weight)));
        count->setAlignment(Qt::AlignHCenter);
        setTextColor(count, env_, text);
        stack->addWidget(count);
        auto* area = new WeekdayBarArea(env_, bar.height, bar.isTop);
        area->setObjectName(QStringLiteral("weekdayBarArea"));
        stack->addWidget(area);
        auto* label = tokensLabel(shortWeekdayName(bar.weekday, tokensDateLocale(env_.locale)),
                                  Fonts::weighted(Fonts::caption(), weight), env_, text);
        label->setObjectName(QStringLiteral("weekdayLabel"));
        label->setAlignment(Qt::AlignHCenter);
        stack->addWidget(label);
        // Equal stretch gives the weekdays columns of the same width. The alignment names only the
        // vertical side, so an item still fills its column's width while its lower edge sits on
        // the common line.
        bars->addWidget(item, 1, Qt::AlignBottom);
    }
    column->addLayout(bars);
    return chart;
}

}  // namespace tallimo
