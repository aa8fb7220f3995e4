/*
 * Shows how the tokens of one range split by kind, as a header above a card with a bar and a
 * legend. The constructor copies the statistics of the selectable ranges into stats_, so a later
 * change of range needs neither the profile nor the derived analyses. A pick in the header arrives
 * at setRange, which updates range_ and the picker, has rebuildCard make figures_ and the card
 * anew, and then emits rangeChanged. The card is replaced whole, while the header stays for the
 * life of the section.
 */
#include "ui/tokens/TokensTokenMixSection.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensTitles.h"
#include "core/platform/Localization.h"
#include "ui/components/ColorDot.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/TokensColors.h"
#include "ui/tokens/FlowLayout.h"
#include "ui/tokens/TokensProfileCard.h"

namespace tallimo {

namespace {

// The stacked bar: one segment per kind, left to right, clipped to a capsule.
class TokenMixBar final : public QWidget {
public:
    // Copies the figures, so an old bar keeps its own data while rebuildCard overwrites the
    // section's. The environment is held by reference and must outlive the bar.
    TokenMixBar(const ViewEnvironment& env, const TokensTokenMixFigures& figures) : env_(env), figures_(figures) {
        setObjectName(QStringLiteral("tokenMixBar"));
        setFixedHeight(static_cast<int>(TokensTokenMixFigures::kBarHeight));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        // Half the height as radius makes both ends fully round. The segments are plain
        // rectangles, so the clip alone gives them the rounded outer ends.
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.setClipPath(capsule);
        const auto widths = figures_.segmentWidths(width());
        double x = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (widths[i] > 0) {
                painter.fillRect(QRectF(x, 0, widths[i], height()),
                                 TokensColors::tokenKind(figures_.entries[i].kind, env_.theme()));
            }
            // Positions accumulate: with spacing s, widths of 30 and 20 start at 0 and 30 + s.
            x += widths[i] + TokensTokenMixFigures::kSegmentSpacing;
        }
    }

private:
    const ViewEnvironment& env_;
    TokensTokenMixFigures figures_;
};

}  // namespace

TokensTokenMixSection::TokensTokenMixSection(const ViewEnvironment& env, const TokensProfile& profile,
                                             const TokensProfileDerived& derived, TokensAnalysisRange range,
                                             QWidget* parent)
    : QWidget(parent), env_(env), range_(range) {
    setObjectName(QStringLiteral("tokenMixSection"));
    for (const auto r : kAllTokensAnalysisRanges) {
        const auto found = derived.analyses.find(r);
        stats_[r] = found != derived.analyses.end() ? found->second.stats : profile.analysis(r).stats;
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    header_ = new TokensSectionHeader(
        env_, qs(localized("Token breakdown", env_.locale)),
        qs(localized("Distribution across input, output, cache, and reasoning tokens.", env_.locale)), range_);
    connect(header_, &TokensSectionHeader::rangeChanged, this, &TokensTokenMixSection::setRange);
    column->addWidget(header_);
    // Needs stats_ filled and the column in place with its header, because the first card is
    // appended to layout() and so lands below it.
    rebuildCard();
}

void TokensTokenMixSection::setRange(TokensAnalysisRange range) {
    if (range == range_) return;
    // Changes before the picker moves: should the picker report its new selection back through the
    // header, the guard above ends the round trip.
    range_ = range;
    header_->picker()->setSelection(rawValue(range));
    rebuildCard();
    // Comes last, so a receiver that reads range() or figures() gets the new range.
    Q_EMIT rangeChanged(range);
}

void TokensTokenMixSection::rebuildCard() {
    figures_ = TokensTokenMixFigures::make(stats_[range_], textLocale("Tokens", tokensDisplayLocale()));
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    if (figures_.showsBar()) stack->addWidget(new TokenMixBar(env_, figures_));
    auto* legend = new QWidget;
    legend->setObjectName(QStringLiteral("tokenMixLegend"));
    auto* flow = new FlowLayout(14, legend);
    const QFont font = Fonts::caption();
    for (const auto& entry : figures_.entries) {
        auto* item = new QWidget;
        item->setObjectName(QStringLiteral("tokenMixLegendItem"));
        // The object names of counts and shares repeat from item to item; the kind stored here
        // tells the items apart.
        item->setProperty(RollingNumberLabel::kScopeProperty, static_cast<int>(entry.kind));
        auto* row = new QHBoxLayout(item);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new ColorDot(TokensColors::tokenKind(entry.kind, env_.theme()), 8), 0, Qt::AlignVCenter);
        auto* name = tokensLabel(qs(title(entry.kind, env_.locale)), font, env_, ThemeColor::secondaryText);
        name->setObjectName(QStringLiteral("tokenKindTitle"));
        row->addWidget(name);
        auto* count = tokensFigure(qs(entry.countText), Fonts::monospacedDigits(font), env_, ThemeColor::primaryText);
        count->setObjectName(QStringLiteral("tokenKindCount"));
        row->addWidget(count);
        if (entry.shareText) {
            auto* share =
                tokensFigure(qs(*entry.shareText), Fonts::monospacedDigits(font), env_, ThemeColor::secondaryText);
            share->setObjectName(QStringLiteral("tokenKindShare"));
            row->addWidget(share);
        }
        flow->addWidget(item);
    }
    stack->addWidget(legend);
    auto* card = new TokensProfileCard(env_, content, 18);
    card->setObjectName(QStringLiteral("tokenMixCard"));
    // Must run before the old card is deleted, since the figures are read from it. On the first
    // build card_ is still null.
    const auto shown = RollingNumberLabel::shownFigures(card_);
    if (card_) {
        // replaceWidget puts the new card in the same place and hands back the old layout item,
        // which the caller owns; the old widget needs its own delete. Deleting at once is possible
        // because the range picker sits in the header, not in the card.
        delete layout()->replaceWidget(card_, card);
        delete card_;
    } else {
        layout()->addWidget(card);
    }
    // The figures of the new range roll from the ones the old card showed.
    RollingNumberLabel::rollFrom(shown, card, env_.reducedMotion());
    card_ = card;
}

}  // namespace tallimo
