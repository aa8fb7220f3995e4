/*
 * Lays out one quota lane: a line showing progress and pace, a footer text under it and, unless
 * the lane is the prominent one, a title and a percentage above. The constructor fixes which of
 * the two forms the lane has. setModel() then fills the widgets and keeps the model, from which
 * applyLook() colours the line and the warning again, since both colours follow the model's tone.
 */
#include "ui/overview/QuotaLane.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/app/presentation/QuotaLaneGeometry.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/components/WidgetVisibility.h"
#include "ui/overview/OverviewLabels.h"
#include "ui/overview/QuotaLine.h"

namespace tallimo {

// The normal tone leaves the switch by break, so the final return serves it and also any value
// outside the enumeration.
ThemeColor QuotaLane::lineColor(QuotaTone tone) {
    switch (tone) {
        case QuotaTone::warning:
            return ThemeColor::warning;
        case QuotaTone::danger:
            return ThemeColor::danger;
        case QuotaTone::normal:
            break;
    }
    return ThemeColor::primaryText;
}

// Every tone but danger gives the warning text colour, so a warning on a lane of normal tone is
// still coloured as one.
ThemeColor QuotaLane::warningColor(QuotaTone tone) {
    return tone == QuotaTone::danger ? ThemeColor::dangerText : ThemeColor::warningText;
}

QuotaLane::QuotaLane(const ViewEnvironment& environment, bool isProminent, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setObjectName(isProminent ? "prominentLane" : "lane");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(isProminent ? 10 : 6);
    // The card this lane is part of holds the text colours.
    looks_.takeColoursFromParent();
    const auto tinted = [&](QLabel* label, ThemeColor role) { return looks_.add(label, role, environment); };
    // The prominent form leaves title_ and percent_ null. setModel() tests title_ alone before
    // using both, so the two have to be made together.
    if (!isProminent) {
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        title_ = tinted(OverviewLabels::make({}, OverviewLabels::callout(), QColor(), this), ThemeColor::secondaryText);
        title_->setObjectName("laneTitle");
        percent_ = tinted(
            OverviewLabels::make({}, OverviewLabels::figures(OverviewLabels::font(12, QFont::Medium)), QColor(), this),
            ThemeColor::primaryText);
        percent_->setObjectName("lanePercent");
        header->addWidget(title_);
        header->addStretch(1);
        header->addWidget(percent_);
        column->addLayout(header);
    }
    line_ = new QuotaLine(
        environment, isProminent ? QuotaLaneGeometry::kProminentLineHeight : QuotaLaneGeometry::kOrdinaryLineHeight,
        this);
    line_->setObjectName("laneLine");
    column->addWidget(line_);
    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    footer_ = tinted(OverviewLabels::make({}, OverviewLabels::figures(OverviewLabels::caption()), QColor(), this),
                     ThemeColor::secondaryText);
    footer_->setObjectName("laneFooter");
    // A narrow card (a large desktop text) wraps the reset time rather than cut it off; it takes the
    // room the warning leaves, so a wide card keeps it on one line.
    footer_->setWordWrap(true);
    footer->addWidget(footer_, 1);
    column->addLayout(footer);
    // Kept so that setModel() can add the warning at the end of this row later.
    footerRow_ = footer;
}

void QuotaLane::setModel(const QuotaLaneModel& model) {
    model_ = model;
    hasModel_ = true;
    if (title_) {
        title_->setText(OverviewLabels::qt(model.title));
        percent_->setText(OverviewLabels::qt(model.percentText));
    }
    line_->setValues(model.progress, model.pace, environment_.color(lineColor(model.tone)));
    footer_->setText(OverviewLabels::qt(model.footerLeadingText()));
    if (model.warningLabel && !warning_) {
        // Made the first time the lane warns: most lanes of a large library never do.
        warning_ = OverviewLabels::make({}, OverviewLabels::font(11, QFont::Medium), QColor(), this);
        warning_->setObjectName("laneWarning");
        footerRow_->addWidget(warning_);
    }
    // The time is only ever added to a label: "Low" with "in 3h" reads "Low in 3h", and a time
    // without a label is not shown. The colour is set with each such model because the tone may
    // have changed.
    if (model.warningLabel) {
        std::string text = *model.warningLabel;
        if (model.warningTime) text += " " + *model.warningTime;
        warning_->setText(OverviewLabels::qt(text));
        OverviewLabels::setColor(warning_, environment_.color(warningColor(model.tone)));
    }
    // A lane that stops warning hides its label and keeps it for the next warning.
    if (warning_) setShown(warning_, model.warningLabel.has_value());
    setAccessibleName(OverviewLabels::qt(model.accessibleText()));
}

void QuotaLane::applyLook() {
    looks_.apply(environment_);
    // Before the first setModel() there are no values to draw the line from, so only the labels
    // take the new colours.
    if (!hasModel_) return;
    line_->setValues(model_.progress, model_.pace, environment_.color(lineColor(model_.tone)));
    // This label is not among those in looks_, as its colour depends on the tone. While hidden it
    // is skipped; setModel() colours it before showing it again.
    if (model_.warningLabel && warning_)
        OverviewLabels::setColor(warning_, environment_.color(warningColor(model_.tone)));
}

}  // namespace tallimo
