/*
 * Shows a headline and an optional detail line in a column, and hides itself while it has no
 * summary. The last summary is kept, so setting an equal one does no work, and a change of look
 * recolours the labels without touching their texts.
 */
#include "ui/overview/QuotaSummaryView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/components/ViewEnvironment.h"
#include "ui/overview/OverviewLabels.h"

namespace tallimo {

// The environment is held by reference and read again in applyLook(), so it must outlive the view.
QuotaSummaryView::QuotaSummaryView(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setObjectName("quotaSummary");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4 + 6, 0, 4 + 6, 12 + 12);
    column->setSpacing(4);
    QFont headlineFont = OverviewLabels::font(26, QFont::DemiBold);
    headlineFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    headline_ = OverviewLabels::make({}, headlineFont, environment.color(ThemeColor::primaryText));
    headline_->setObjectName("summaryHeadline");
    headline_->setWordWrap(true);
    detail_ = OverviewLabels::make({}, OverviewLabels::font(14), environment.color(ThemeColor::secondaryText));
    detail_->setObjectName("summaryDetail");
    column->addWidget(headline_);
    column->addWidget(detail_);
    setVisible(false);
}

void QuotaSummaryView::setSummary(const std::optional<QuotaSummary>& summary) {
    if (summary == summary_) return;  // made hidden with none
    summary_ = summary;
    setVisible(summary.has_value());
    // With no summary the labels keep their old texts out of sight; the next summary sets the
    // headline again, and the detail if it has one.
    if (!summary) return;
    headline_->setText(OverviewLabels::qt(summary->headline));
    if (summary->detail) {
        std::string text;
        // Title "A", label "resets" and date "Monday" give "A · resets Monday"; without a title
        // the text starts at the label.
        if (summary->detail->title) text = *summary->detail->title + " \u00B7 ";
        text += summary->detail->label + " " + summary->detail->dateText;
        detail_->setText(OverviewLabels::qt(text));
    }
    detail_->setVisible(summary->detail.has_value());
    setAccessibleName(OverviewLabels::qt(summary->accessibleText()));
}

void QuotaSummaryView::applyLook() {
    OverviewLabels::setColor(headline_, environment_.color(ThemeColor::primaryText));
    OverviewLabels::setColor(detail_, environment_.color(ThemeColor::secondaryText));
}

}  // namespace tallimo
