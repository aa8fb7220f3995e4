/*
 * Lays one day's figures out in a single row: a totals column, a stretch, then either a note or a
 * strip of agent chips. The constructor first turns the profile and day key into the model; both
 * builder methods depend on it, one reading the day's totals from it and the other receiving its
 * agents one by one. No method here changes the model or rebuilds the row afterwards, so showing
 * another day takes a new widget.
 */
#include "ui/tokens/ContributionsDaySummary.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/app/presentation/TokensDayText.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/Localization.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/Fonts.h"
#include "ui/components/PanelText.h"
#include "ui/components/QtText.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/TokensColors.h"
#include "ui/tokens/FlowLayout.h"
#include "ui/tokens/TokensProfileCard.h"

namespace tallimo {
namespace {

// Used both between chips and between their lines. It is wider than the 5 pixels inside a chip, so
// an icon reads as belonging to the cost beside it.
constexpr int kChipSpacing = 14;

}  // namespace

ContributionsDaySummary::ContributionsDaySummary(const ViewEnvironment& env, const TokensProfile& profile,
                                                 const std::string& dayKey, QWidget* parent)
    : QWidget(parent), model_(TokensDaySummaryModel::make(profile, dayKey)) {
    setObjectName(QStringLiteral("contributionsDaySummary"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(makeTotals(env));
    // The stretch takes the spare width, which keeps the totals at the left edge and whatever
    // follows at the right.
    row->addStretch(1);
    if (model_.agents.empty()) {
        auto* note = tokensLabel(qs(localized("Nothing recorded for this day yet.", env.locale)), Fonts::caption(), env,
                                 ThemeColor::secondaryText);
        note->setObjectName(QStringLiteral("nothingRecorded"));
        row->addWidget(note, 0, Qt::AlignVCenter);
        // Leaving here means a day without agents has no chip container at all, while its totals
        // are still shown.
        return;
    }
    auto* chips = new QWidget;
    chips->setObjectName(QStringLiteral("agentChips"));
    // The chips take a second line where the row is too narrow for all of them (a large text size).
    auto* chipRow = new FlowLayout(kChipSpacing, chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    for (const auto& agent : model_.agents) chipRow->addWidget(makeAgentChip(env, agent));
    row->addWidget(chips, 0, Qt::AlignVCenter);
}

QWidget* ContributionsDaySummary::makeTotals(const ViewEnvironment& env) {
    // Figures read in the language of the words beside them.
    const std::string locale = textLocale("Tokens", tokensDisplayLocale());
    auto* totals = new QWidget;
    totals->setObjectName(QStringLiteral("dayTotals"));
    auto* column = new QVBoxLayout(totals);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* date = tokensLabel(TokensColors::longDayTitle(model_.dayKey, tokensDateLocale(env.locale)), Fonts::caption(),
                             env, ThemeColor::secondaryText);
    date->setObjectName(QStringLiteral("dayTitle"));
    column->addWidget(date);
    // Created without a parent: adding it to the column below hands over the layout, and its
    // labels become children of the totals widget.
    auto* figures = new QHBoxLayout;
    figures->setSpacing(8);
    auto* cost =
        tokensFigure(qs(formatCost(model_.cost, locale)), Fonts::monospacedDigits(Fonts::system(20, QFont::DemiBold)),
                     env, ThemeColor::primaryText);
    cost->setObjectName(QStringLiteral("dayCost"));
    // The two figures have different font sizes, so they are aligned on their baselines; centring
    // them would leave the smaller text floating above the line.
    figures->addWidget(cost, 0, Qt::AlignBaseline);
    auto* tokens = tokensFigure(qs(localizedFormat("%@ tokens", {formatTokenCount(model_.tokens, locale)}, env.locale)),
                                Fonts::monospacedDigits(Fonts::callout()), env, ThemeColor::secondaryText);
    tokens->setObjectName(QStringLiteral("dayTokens"));
    figures->addWidget(tokens, 0, Qt::AlignBaseline);
    figures->addStretch(1);
    column->addLayout(figures);
    // Joined from the labels' own texts, so what a screen reader announces for the group matches
    // what was put on screen.
    totals->setAccessibleName(date->text() + QStringLiteral(", ") + cost->text() + QStringLiteral(", ") +
                              tokens->text());
    return totals;
}

QWidget* ContributionsDaySummary::makeAgentChip(const ViewEnvironment& env, const TokensDaySummaryModel::Agent& agent) {
    auto* chip = new QWidget;
    chip->setObjectName(QStringLiteral("agentChip"));
    // Every chip uses the same object names, so the client id stored here is what marks the chip
    // as belonging to one agent.
    chip->setProperty(RollingNumberLabel::kScopeProperty, qs(agent.client));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new ClientIcon(env, qs(agent.client), 14, ClientIconStyle::brand));
    // Formatted once and used for both the visible figure and the accessible description, so the
    // two cannot differ.
    const QString cost = qs(formatCost(agent.cost, textLocale("Tokens", tokensDisplayLocale())));
    auto* value = tokensFigure(cost, Fonts::monospacedDigits(Fonts::caption()), env, ThemeColor::primaryText);
    value->setObjectName(QStringLiteral("agentCost"));
    row->addWidget(value);
    // The chip shows just an icon and a cost; the agent's name appears only in the tooltip and the
    // accessible name.
    chip->setToolTip(PanelText::plainTooltip(qs(agent.name)));
    chip->setAccessibleName(qs(agent.name));
    chip->setAccessibleDescription(cost);
    return chip;
}

}  // namespace tallimo
