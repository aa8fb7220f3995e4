/*
 * Shows one usage metric as a row of labels over a meter and keeps it current. The constructor
 * builds the widgets once; after that everything visible is derived again in refresh(), which runs
 * on new values, the minute tick, an appearance change or a change of the display preference. It
 * turns the stored values and the environment into one line_, then hands its parts to the labels
 * and the meter. The meter keeps the fraction it stands for apart from the one it draws, so that a
 * solid bar can slide between them.
 */
#include "ui/components/UsageMetricRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/SegmentMeter.h"
#include "ui/components/StatusColors.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/WidgetVisibility.h"

namespace tallimo {
namespace {

QLabel* plainLabel(QWidget* parent, const char* name, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);  // titles and amounts can come from services
    label->setFont(font);
    return label;
}

}  // namespace

UsageMeterBar::UsageMeterBar(QWidget* parent) : QWidget(parent) {
    setObjectName("meter");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Critically damped, like a spring without overshoot.
    slide_.setDuration(500);
    slide_.setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step moves only drawn_; fraction_ already holds the target, so callers asking
    // for it never see a value from mid-slide.
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        drawn_ = value.toDouble();
        update();
    });
}

// Takes over the new look at once and lets only the solid bar's fill lag behind. A segmented
// meter, a hidden one or one that changes style jumps straight to the fraction. trackOpacity
// matters to the segmented form alone, solidTrack to the solid one.
void UsageMeterBar::setMeter(UsageMeterStyle style, double fraction, QColor tint, double trackOpacity,
                             QColor solidTrack, bool animated) {
    // Compared before style_ is overwritten below; afterwards the change could no longer be seen.
    const bool resized = style != style_;
    slide_.stop();
    // The comparison and the start value use what is drawn, not the previous target, so an
    // interrupted slide goes on from where it stands. If a slide from 0.30 to 0.50 has reached
    // 0.42 and 0.60 arrives, the bar moves from 0.42 to 0.60 without a jump.
    if (animated && style == UsageMeterStyle::solid && style_ == style && isVisible() && fraction != drawn_) {
        slide_.setStartValue(drawn_);
        slide_.setEndValue(fraction);
        slide_.start();
    } else {
        drawn_ = fraction;
    }
    style_ = style;
    fraction_ = fraction;
    tint_ = tint;
    trackOpacity_ = trackOpacity;
    solidTrack_ = solidTrack;
    // The two styles can differ in height, so the layout has to ask for the size hint again;
    // style_ is already the new one by then.
    if (resized) updateGeometry();
    update();
}

QSize UsageMeterBar::sizeHint() const {
    return QSize(120, style_ == UsageMeterStyle::solid ? static_cast<int>(SolidMeter::kHeight)
                                                       : static_cast<int>(SegmentMeter::kHeight));
}

QSize UsageMeterBar::minimumSizeHint() const { return QSize(6, sizeHint().height()); }

// The solid bar draws the sliding fraction, the segments the final one. The segment count is
// worked out from the current width at each paint, so a resize needs no extra bookkeeping.
void UsageMeterBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (style_ == UsageMeterStyle::solid) {
        SolidMeter::paint(painter, rect(), drawn_, tint_, solidTrack_);
        return;
    }
    SegmentMeter::paint(painter, rect(),
                        SegmentMeterStyle{fraction_, tint_, trackOpacity_, meterTickCount(width()), true});
}

// Texts, colours and visibility are left to the refresh() at the end, which uses every widget and
// so must come after all of them are made. The environment is copied, but its services are plain
// pointers that must outlive the row.
UsageMetricRow::UsageMetricRow(const ViewEnvironment& environment, UsageMetricRowValues values, QWidget* parent)
    : QWidget(parent), environment_(environment), values_(std::move(values)) {
    setObjectName("usageMetricRow");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    title_ = plainLabel(this, "title", Fonts::system(10, QFont::Medium));
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    resetLine_ = new QWidget(this);
    resetLine_->setObjectName("resetLine");
    auto* resetLayout = new QHBoxLayout(resetLine_);
    resetLayout->setContentsMargins(0, 0, 0, 0);
    resetLayout->setSpacing(3);
    resetIcon_ = new QLabel(resetLine_);
    resetIcon_->setObjectName("resetIcon");
    resetText_ = plainLabel(resetLine_, "resetText", Fonts::monospacedDigits(Fonts::caption2()));
    // Ignored takes the countdown's text width out of the row's width calculation: a long text is
    // cut short instead of widening the row, and the stretch below gives it whatever space is
    // left.
    resetText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    resetLayout->addWidget(resetIcon_);
    resetLayout->addWidget(resetText_, 1);

    auto* valueBox = new QHBoxLayout;
    valueBox->setSpacing(4);
    caption_ = plainLabel(this, "caption", Fonts::caption());
    value_ = new RollingNumberLabel(this);
    value_->setObjectName(QStringLiteral("value"));
    value_->setTextFormat(Qt::PlainText);
    value_->setFont(Fonts::subheadline());
    valueBox->addWidget(caption_, 0, Qt::AlignBottom);
    valueBox->addWidget(value_, 0, Qt::AlignBottom);

    header->addWidget(title_, 0, Qt::AlignBottom);
    header->addWidget(resetLine_, 1, Qt::AlignBottom);
    header->addSpacing(8);
    // Takes up the free space when the reset line is hidden, which keeps the value at the trailing
    // edge.
    header->addStretch(0);
    header->addLayout(valueBox);
    column->addLayout(header);

    meter_ = new UsageMeterBar(this);
    column->addWidget(meter_);
    amount_ = plainLabel(this, "amount", Fonts::monospacedDigits(Fonts::caption2()));
    amount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(amount_);

    if (environment_.minuteTick) {
        connect(environment_.minuteTick, &MinuteTick::tick, this, [this] { refresh(); });
    }
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, [this] { refresh(); });
    }
    if (environment_.sharedPreferences) {
        connect(environment_.sharedPreferences, &PreferencesBridge::keyChanged, this, [this](const QString& key) {
            // A row with its own display choice does not depend on the preference. The check
            // happens on each signal, so it follows later setValues calls.
            if (!values_.display && key == QLatin1String(kUsageDisplayPreferenceKey)) refresh();
        });
    }
    refresh();
}

// Replaces the whole set: an optional left out here is cleared, not kept from before.
void UsageMetricRow::setValues(UsageMetricRowValues values) {
    values_ = std::move(values);
    refresh();
}

UsageDisplayPreference UsageMetricRow::display() const {
    return values_.display ? *values_.display : environment_.display();
}

QColor UsageMetricRow::meterColor(const UsageMetricRowValues& values, ThemeAppearance appearance) {
    const QColor tint = values.tint ? *values.tint : StatusColors::serviceTint(values.provider, appearance);
    return StatusColors::levelColor(usageLevel(values.percent), tint, appearance);
}

// Safe to repeat at any time, since it reads only the stored values and the environment. The
// current time goes into the line, which is why the minute tick has to call it.
void UsageMetricRow::refresh() {
    const ThemeAppearance appearance = environment_.theme();
    line_ = usageMetricLine(UsageMetricInput{values_.percent, values_.amount, values_.resetAt, display()},
                            environment_.locale, environment_.timeZone, environment_.now());
    const QColor primary = Theme::color(ThemeColor::primaryText, appearance);
    const QColor secondary = Theme::color(ThemeColor::secondaryText, appearance);
    const QColor tertiary = StatusColors::tertiaryText(appearance);
    const QColor meterTint = meterColor(values_, appearance);
    const bool hasPercent = line_.shownPercent.has_value();

    title_->setText(values_.title);
    setTextColor(title_, secondary);

    setShown(resetLine_, line_.resetText.has_value());
    if (line_.resetText) {
        resetText_->setText(QString::fromStdString(*line_.resetText));
        // The icon's colour is baked into its pixmap, so it is drawn anew here to follow the
        // appearance.
        setTextColor(resetText_, tertiary);
        resetIcon_->setPixmap(SymbolIcon::pixmap("clock.arrow.circlepath", 10, tertiary, devicePixelRatioF()));
    }

    setShown(caption_, hasPercent);
    caption_->setText(QString::fromStdString(line_.caption));
    setTextColor(caption_, secondary);
    // A changed figure rolls to its new value while the row is on screen.
    value_->setRollingText(QString::fromStdString(line_.valueText),
                           environment_.reducedMotion() || !RollingNumberLabel::isOnScreen(value_));
    value_->setFont(hasPercent ? Fonts::monospacedDigits(Fonts::system(11, QFont::Bold))
                               : Fonts::monospacedDigits(Fonts::system(11, QFont::DemiBold)));
    const QColor tint = values_.tint ? *values_.tint : StatusColors::serviceTint(values_.provider, appearance);
    // The level comes from the stored percent, not from the figure shown, so switching between
    // used and remaining does not change the colour.
    setTextColor(value_, line_.valueUsesLevelColor
                             ? StatusColors::levelTextColor(usageLevel(values_.percent), tint, appearance)
                             : primary);

    layout()->setSpacing(values_.style == UsageMeterStyle::solid ? 6 : 4);
    setShown(meter_, line_.showsMeter);
    // During the constructor's call the row is not yet visible, so the meter takes its first
    // fraction at once; later changes can slide.
    meter_->setMeter(values_.style, line_.meterFraction, meterTint, trackOpacity(values_.provider),
                     StatusColors::withOpacity(primary, 0.08), !environment_.reducedMotion());

    setShown(amount_, line_.amountLine.has_value());
    if (line_.amountLine) amount_->setText(QString::fromStdString(*line_.amountLine));
    setTextColor(amount_, secondary);

    // One element for assistive technology, with the texts a sighted user reads.
    QStringList spoken{values_.title};
    // Optional parts join under the same conditions that show their labels, so hidden text is not
    // spoken. Without a percentage or an amount line, the name is the title, the value and the
    // reset text, joined by commas.
    if (hasPercent) spoken << QString::fromStdString(line_.caption);
    spoken << QString::fromStdString(line_.valueText);
    if (line_.resetText) spoken << QString::fromStdString(*line_.resetText);
    if (line_.amountLine) spoken << QString::fromStdString(*line_.amountLine);
    setAccessibleName(spoken.join(QStringLiteral(", ")));
}

}  // namespace tallimo
