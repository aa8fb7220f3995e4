#include "ui/tokens/TokensHabitsSection.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "core/app/tokens/TokensCalendar.h"
#include "core/platform/Localization.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/TokensColors.h"
#include "ui/tokens/TokensProfileCard.h"

namespace tallimo {

namespace {

// Qt counts weekdays from Monday (1) to Sunday (7); the habits from Sunday (0).
QString dayName(int index, const std::string& locale, QLocale::FormatType format) {
    if (index < 0 || index > 6) return {};
    return QLocale(qs(locale)).dayName(index == 0 ? 7 : index, format);
}

// The area one weekday's bar stands in: the bar at the bottom, centred, top corners rounded.
class WeekdayBarArea final : public QWidget {
public:
    WeekdayBarArea(double barHeight, QColor fill) : barHeight_(barHeight), fill_(fill) {
        setFixedHeight(static_cast<int>(TokensHabitsFigures::kBarAreaHeight));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double width = std::min<double>(TokensHabitsFigures::kBarMaxWidth, this->width());
        const QRectF bar((this->width() - width) / 2, height() - barHeight_, width, barHeight_);
        const double radius = std::min({5.0, bar.width() / 2, bar.height()});
        QPainterPath path;
        path.moveTo(bar.bottomLeft());
        path.lineTo(bar.left(), bar.top() + radius);
        path.quadTo(bar.topLeft(), QPointF(bar.left() + radius, bar.top()));
        path.lineTo(bar.right() - radius, bar.top());
        path.quadTo(bar.topRight(), QPointF(bar.right(), bar.top() + radius));
        path.lineTo(bar.bottomRight());
        path.closeSubpath();
        painter.fillPath(path, fill_);
    }

private:
    double barHeight_;
    QColor fill_;
};

}  // namespace

QString TokensHabitsSection::weekdayName(int index, const std::string& locale) {
    return dayName(index, locale, QLocale::LongFormat);
}

QString TokensHabitsSection::shortWeekdayName(int index, const std::string& locale) {
    return dayName(index, locale, QLocale::ShortFormat);
}

TokensHabitsSection::TokensHabitsSection(const ViewEnvironment& env, const TokensHabits& habits, QWidget* parent)
    : QWidget(parent), env_(env), figures_(TokensHabitsFigures::make(habits, tokensDisplayLocale(), env.locale)) {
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
        tokensLabel(qs(localized("Latest 12 months", env_.locale)), captionFont, env_.color(ThemeColor::secondaryText));
    caption->setObjectName(QStringLiteral("habitsRange"));
    // Both texts sit on the title's baseline.
    const int lift = QFontMetrics(Fonts::system(17, QFont::DemiBold)).descent() - QFontMetrics(captionFont).descent();
    caption->setContentsMargins(0, 0, 0, std::max(0, lift));
    row->addWidget(caption, 0, Qt::AlignBottom);
    return header;
}

QWidget* TokensHabitsSection::makeStat(const char* name, const QString& title, const QString& value,
                                       const QString& detail) {
    auto* stat = new QWidget;
    stat->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(stat);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* titleLabel = tokensLabel(title, Fonts::system(Fonts::caption().pixelSize(), QFont::DemiBold),
                                   env_.color(ThemeColor::secondaryText));
    titleLabel->setObjectName(QStringLiteral("habitTitle"));
    column->addWidget(titleLabel);
    auto* valueLabel = new ElidedLabel(value);
    valueLabel->setObjectName(QStringLiteral("habitValue"));
    valueLabel->setFont(Fonts::system(Fonts::title3().pixelSize(), QFont::DemiBold));
    setTextColor(valueLabel, env_.color(ThemeColor::primaryText));
    column->addWidget(valueLabel);
    auto* detailLabel = tokensLabel(detail, Fonts::caption(), env_.color(ThemeColor::secondaryText));
    detailLabel->setObjectName(QStringLiteral("habitDetail"));
    detailLabel->setWordWrap(true);
    detailLabel->setMaximumHeight(2 * QFontMetrics(detailLabel->font()).lineSpacing());
    column->addWidget(detailLabel);
    column->addStretch(1);
    stat->setAccessibleName(QStringList{title, value, detail}.join(QStringLiteral(", ")));
    return stat;
}

QWidget* TokensHabitsSection::makeHighlights() {
    auto* highlights = new QWidget;
    auto* row = new QHBoxLayout(highlights);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* top = makeStat("mostProductiveDay", qs(localized("Most productive day", env_.locale)),
                         weekdayName(figures_.topWeekday, env_.locale), qs(figures_.topDetail));
    top->layout()->setContentsMargins(0, 0, 16, 0);
    row->addWidget(top, 1);
    row->addWidget(new TokensProfileRule(env_, true));
    auto* biggest = makeStat("biggestDay", qs(localized("Biggest day", env_.locale)), qs(figures_.biggestValue),
                             TokensColors::dayTitle(figures_.biggestDayKey, env_.locale) + QStringLiteral(" \u00B7 ") +
                                 qs(figures_.biggestCost));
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
                                  Fonts::system(Fonts::caption().pixelSize(), QFont::DemiBold),
                                  env_.color(ThemeColor::secondaryText)));
    auto* bars = new QHBoxLayout;
    bars->setSpacing(8);
    const QColor accent = TokensColors::accent(env_.theme());
    for (const auto& bar : figures_.bars) {
        const QColor text = env_.color(bar.isTop ? ThemeColor::primaryText : ThemeColor::secondaryText);
        const QFont::Weight weight = bar.isTop ? QFont::DemiBold : QFont::Normal;
        auto* item = new QWidget;
        item->setObjectName(QStringLiteral("weekdayBar"));
        item->setAccessibleName(weekdayName(bar.weekday, env_.locale));
        item->setAccessibleDescription(qs(bar.countText));
        auto* stack = new QVBoxLayout(item);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        auto* count = new ElidedLabel(qs(bar.countText), Qt::ElideRight, 0.7);
        count->setObjectName(QStringLiteral("weekdayCount"));
        count->setFont(Fonts::monospacedDigits(Fonts::system(Fonts::caption2().pixelSize(), weight)));
        count->setAlignment(Qt::AlignHCenter);
        setTextColor(count, text);
        stack->addWidget(count);
        QColor fill = accent;
        fill.setAlphaF(bar.isTop ? 1.0 : 0.28);
        auto* area = new WeekdayBarArea(bar.height, fill);
        area->setObjectName(QStringLiteral("weekdayBarArea"));
        stack->addWidget(area);
        auto* label = tokensLabel(shortWeekdayName(bar.weekday, env_.locale),
                                  Fonts::system(Fonts::caption().pixelSize(), weight), text);
        label->setObjectName(QStringLiteral("weekdayLabel"));
        label->setAlignment(Qt::AlignHCenter);
        stack->addWidget(label);
        bars->addWidget(item, 1, Qt::AlignBottom);
    }
    column->addLayout(bars);
    return chart;
}

}  // namespace tallimo
