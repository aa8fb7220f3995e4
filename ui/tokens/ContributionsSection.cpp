/*
 * Builds a title row above a card whose content depends on the heatmap's week count: a sentence
 * when there are no weeks, otherwise the grid with an optional summary below it. A chosen day
 * travels from the grid's signal straight out through the section's own signal of the same name.
 * Nothing here moves the ring or swaps the summary in response, so that is left to whoever
 * listens.
 */
#include "ui/tokens/ContributionsSection.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "core/app/presentation/TokensDayText.h"
#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/TokensColors.h"
#include "ui/tokens/TokensHeatmapGrid.h"
#include "ui/tokens/TokensProfileCard.h"

namespace tallimo {

ContributionsSection::ContributionsSection(const ViewEnvironment& env, const TokensHeatmap& heatmap,
                                           const std::string& displayedDay, QWidget* daySummary, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("contributionsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("contributionsHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(new TokensSectionTitle(env, QString::fromStdString(localized("Contributions", env.locale))), 0,
                         Qt::AlignBottom);
    headerRow->addStretch(1);
    // The count shows whenever there is a grid, so a range without activity reads "0 active days".
    if (heatmap.weekCount >= 1) {
        auto* active =
            tokensLabel(QString::fromStdString(localizedFormat(
                            "%lld active days", {static_cast<std::int64_t>(heatmap.activeDays)}, env.locale)),
                        Fonts::caption(), env, ThemeColor::secondaryText);
        active->setObjectName(QStringLiteral("activeDays"));
        headerRow->addWidget(active, 0, Qt::AlignBottom);
    }
    column->addWidget(header);

    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(16);
    if (heatmap.weekCount < 1) {
        auto* empty =
            tokensLabel(QString::fromStdString(localized("No activity recorded for this period.", env.locale)),
                        Fonts::callout(), env, ThemeColor::secondaryText);
        empty->setObjectName(QStringLiteral("contributionsEmpty"));
        empty->setWordWrap(true);
        bodyColumn->addWidget(empty);
        // The section owns the summary from the moment it is passed in, but this branch puts it in
        // no layout, so it is deleted here. Deleting null is harmless when none was given.
        delete daySummary;
    } else {
        const std::string locale = tokensDateLocale(env.locale);
        // The lambda holds its own copy of the locale, because the local string ends with the
        // constructor while the grid can outlive it.
        grid_ = new TokensHeatmapGrid(env, heatmap, weekdayLabels(locale), displayedDay,
                                      [locale](const std::string& key) { return TokensColors::dayTitle(key, locale); });
        connect(grid_, &TokensHeatmapGrid::daySelected, this, &ContributionsSection::daySelected);
        bodyColumn->addWidget(grid_);
        // The rule is added only together with a summary, so a grid standing alone has no divider
        // under it.
        if (daySummary) {
            bodyColumn->addWidget(new TokensProfileRule(env, false));
            bodyColumn->addWidget(daySummary);
        }
    }
    column->addWidget(new TokensProfileCard(env, body, 18));
}

std::vector<std::string> ContributionsSection::weekdayLabels(const std::string& locale) {
    const QLocale qlocale(QString::fromStdString(locale));
    std::vector<std::string> names;
    // Qt counts Monday as 1 and Sunday as 7.
    for (const int day : {7, 1, 2, 3, 4, 5, 6})
        names.push_back(qlocale.dayName(day, QLocale::ShortFormat).toStdString());
    return names;
}

}  // namespace tallimo
