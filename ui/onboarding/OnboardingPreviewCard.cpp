/*
 * Draws the onboarding illustration entirely with QPainter, without child widgets. setPhase picks
 * a target step and either jumps there or starts ease_, whose ticks write progress_ and ask for a
 * repaint. Each paint has currentLook mix the looks of from_ and to_ by progress_ and hands the
 * result to one of two scene painters, so the scenes hold no animation state. heightForWidth and
 * the connect scene both measure with connectHeight, so the room asked for and the room used
 * agree.
 */
#include "ui/onboarding/OnboardingPreviewCard.h"

#include "ui/components/SymbolIcon.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "core/platform/Localization.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/Fonts.h"
#include "ui/onboarding/OnboardingDrawing.h"

namespace tallimo {

namespace {

double mix(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace

// The curve starts at (0, 0) by itself and has to end at (1, 1). Both control points sit at height
// 1, so the change comes early: half of it is done after about 16% of the time.
QEasingCurve onboardingStepCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 1.0), QPointF(0.5, 1.0), QPointF(1.0, 1.0));
    return curve;
}

OnboardingPreviewCard::OnboardingPreviewCard(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    // Clicks and wheel turns pass through to the page, so it still scrolls with the pointer over
    // the card.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    ease_.setStartValue(0.0);
    ease_.setEndValue(1.0);
    ease_.setDuration(static_cast<int>(kStepDuration * 1000));
    ease_.setEasingCurve(onboardingStepCurve());
    connect(&ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
    if (environment.appearance)
        connect(environment.appearance, &AppearanceService::changed, this, [this] { update(); });
}

// The two scenes follow different height rules, so the layout has to ask for the height again. The
// step stays as it was until setPhase is called.
void OnboardingPreviewCard::setShowsWidgets(bool showsWidgets) {
    showsWidgets_ = showsWidgets;
    updateGeometry();
    update();
}

namespace {
// The room the "Preview" caption takes at the card's top, and the least room below the flow.
constexpr double kCaptionRoom = 28;
constexpr double kFoot = 8;
}  // namespace

// Rows round up, so a partly filled last row counts in full. Three rows take 3 * 32 + 2 * 8 = 112,
// and with the gap of 22 and the flow's 69 that makes 203. paintConnect repeats these measures, so
// change both together.
double OnboardingPreviewCard::connectHeight(double width) {
    const auto services = static_cast<int>(supportedProviders().size());
    const int columns = gridColumns(width);
    const int rows = (services + columns - 1) / columns;
    const double gridHeight = rows * 32 + (rows - 1) * 8;
    const double flowHeight = 48 + 8 + 13;
    return gridHeight + 22 + flowHeight;
}

// Two tile rows still fit the usual height: 28 + 163 + 8 = 199. A third row raises the card to
// 239.
int OnboardingPreviewCard::heightForWidth(int width) const {
    if (showsWidgets_) return kHeight;
    return std::max(kHeight, static_cast<int>(std::ceil(kCaptionRoom + connectHeight(width) + kFoot)));
}

// Stopping ease_ first keeps its ticks from overwriting the progress_ set here. An animated change
// starts from the previous target, so from_ must take to_ before to_ is replaced. A jump makes
// both ends equal with progress_ at 1.
void OnboardingPreviewCard::setPhase(int phase, bool animated) {
    phase = std::clamp(phase, 0, 3);
    ease_.stop();
    from_ = animated ? to_ : phase;
    to_ = phase;
    progress_ = animated ? 0 : 1;
    if (animated) ease_.start();
    update();
}

// The thresholds build up, so a later step keeps what earlier ones lit. The sample widget appears
// at step 1 and slides from 36 to 20 at step 2; step 3 changes only appOpacity, so the desktop
// scene then stands still.
OnboardingPreviewCard::Look OnboardingPreviewCard::look(int phase) {
    Look look;
    look.codexHighlighted = phase >= 1;
    look.otherTileOpacity = phase >= 1 ? 0.45 : 1;
    look.accountActive = phase >= 1;
    look.signInActive = phase >= 2;
    look.appOpacity = phase >= 3 ? 1 : 0.45;
    look.widgetOpacity = phase >= 1 ? 1 : 0;
    look.widgetLeft = phase >= 2 ? 20 : 36;
    return look;
}

OnboardingPreviewCard::Look OnboardingPreviewCard::currentLook() const {
    const Look a = look(from_);
    const Look b = look(to_);
    // This is the eased value, not the share of time passed: it reaches 0.5 about 66 ms into the
    // 420. From step 2 to 3 appOpacity is then 0.45 + 0.55 * 0.5 = 0.725.
    const double t = progress_;
    Look now = b;
    now.otherTileOpacity = mix(a.otherTileOpacity, b.otherTileOpacity, t);
    now.appOpacity = mix(a.appOpacity, b.appOpacity, t);
    now.widgetOpacity = mix(a.widgetOpacity, b.widgetOpacity, t);
    now.widgetLeft = mix(a.widgetLeft, b.widgetLeft, t);
    // Highlights and lit steps switch halfway through the ease.
    if (t < 0.5) {
        now.codexHighlighted = a.codexHighlighted;
        now.accountActive = a.accountActive;
        now.signInActive = a.signInActive;
    }
    return now;
}

// n tiles need n * 32 + (n - 1) * 8 inside a margin of 24 on each side, so n is (width - 40) / 40
// rounded down. 440 gives 10 columns and 200 gives 4. The minimum of 1 keeps the callers from
// dividing by zero on a very narrow card.
int OnboardingPreviewCard::gridColumns(double width) {
    return std::max(1, static_cast<int>(std::floor((width - 48 + 8) / (32 + 8))));
}

void OnboardingPreviewCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card(rect());
    QPainterPath clip;
    clip.addRoundedRect(card, 16, 16);
    painter.setClipPath(clip);
    painter.fillRect(card, environment_.color(ThemeColor::windowBackground));
    const Look now = currentLook();
    if (showsWidgets_) {
        paintDesktop(painter, now);
    } else {
        paintConnect(painter, now);
    }
    // Clipping ends here so the clip's edge does not cut into the border. The border and caption
    // also rely on both scenes leaving the opacity at 1.
    painter.setClipping(false);
    OnboardingDrawing::strokeRounded(painter, card, 16, OnboardingDrawing::border(environment_), 1);
    const QFont captionFont = Fonts::system(10, QFont::Medium);
    const QString caption = OnboardingDrawing::qt(localized("Preview", environment_.locale));
    const double width = OnboardingDrawing::textWidth(caption, captionFont);
    OnboardingDrawing::text(painter, caption, QRectF(card.right() - 12 - width, 12, width + 1, 12), captionFont,
                            environment_.color(ThemeColor::secondaryText));
}

void OnboardingPreviewCard::paintConnect(QPainter& painter, const Look& look) {
    const std::vector<UsageProvider> services = supportedProviders();
    const int columns = gridColumns(width());
    const int rows =
        static_cast<int>((services.size() + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns));
    const double gridHeight = rows * 32 + (rows - 1) * 8;
    // Centred, and always clear of the "Preview" caption over the grid's last columns (the card is
    // as tall as that needs, heightForWidth).
    const double total = connectHeight(width());
    // At height 200, one row is centred with its top at 38.5. Two rows would start at 18.5, in the
    // caption's room, so they move down to 28 and leave 9 below.
    const double top = std::max(kCaptionRoom, (height() - total) / 2);
    // Width left over is shared among the columns, and each tile is centred in its own. At 460
    // wide the 10 columns are 34 each, 42 from one to the next.
    const double columnWidth = (width() - 48 - 8.0 * (columns - 1)) / columns;
    const QColor canvas = OnboardingDrawing::canvas(environment_);
    const QColor border = OnboardingDrawing::border(environment_);
    const QColor primary = environment_.color(ThemeColor::primaryText);
    const QColor secondary = environment_.color(ThemeColor::secondaryText);
    for (std::size_t i = 0; i < services.size(); ++i) {
        const int row = static_cast<int>(i) / columns;
        const int column = static_cast<int>(i) % columns;
        // The last row's tiles stay centred under the full rows.
        const int inRow = row == rows - 1 ? static_cast<int>(services.size()) - row * columns : columns;
        // Half the width of the empty columns: 3 tiles in a row of 10 columns, 40 apart, shift by
        // 7 * 40 / 2 = 140.
        const double rowOffset = (columns - inRow) * (columnWidth + 8) / 2;
        const double x = 24 + rowOffset + column * (columnWidth + 8) + (columnWidth - 32) / 2;
        const QRectF tile(x, top + row * 40, 32, 32);
        const bool codex = services[i] == UsageProvider::codex;
        painter.setOpacity(codex ? 1 : look.otherTileOpacity);
        OnboardingDrawing::fillRounded(painter, tile, 9, canvas);
        ProviderIcon::paint(painter, tile.adjusted(6, 6, -6, -6), services[i], environment_.theme());
        if (codex && look.codexHighlighted) {
            OnboardingDrawing::strokeRounded(painter, tile, 9, primary, 2);
        } else {
            OnboardingDrawing::strokeRounded(painter, tile, 9, border, 1);
        }
    }
    // Opacity is painter state, so a dimmed last tile would otherwise dim the flow too.
    painter.setOpacity(1);

    // The flow: Account → Sign in → Tallimo.
    const QFont caption = Fonts::caption();
    const double flowTop = top + gridHeight + 22;
    const double stepWidth = 56;
    const double arrow = 14;
    const double flowWidth = 3 * stepWidth + 2 * arrow + 4 * 16;
    // Both lambdas draw at x and then move it on, so the calls below must run from left to right.
    // At 440 wide the flow takes 260, x starts at 90 and the last step lands at 294.
    double x = (width() - flowWidth) / 2;
    auto step = [&](const char* symbol, const char* label, bool active) {
        const QRectF chip(x + (stepWidth - 48) / 2, flowTop, 48, 48);
        OnboardingDrawing::fillRounded(
            painter, chip, 12,
            active ? environment_.color(ThemeColor::accent) : OnboardingDrawing::controlFill(environment_));
        OnboardingDrawing::symbol(painter, symbol, chip.adjusted(13, 13, -13, -13),
                                  active ? OnboardingDrawing::onAccent(environment_) : secondary);
        OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized(label, environment_.locale)),
                                QRectF(x - 8, flowTop + 56, stepWidth + 16, 13), caption, primary, Qt::AlignCenter);
        x += stepWidth + 16;
    };
    auto arrowRight = [&] {
        OnboardingDrawing::symbol(painter, "arrow.right", QRectF(x, flowTop + 17, arrow, arrow), secondary);
        x += arrow + 16;
    };
    step("person.crop.circle", "Account", look.accountActive);
    arrowRight();
    step("globe", "Sign in", look.signInActive);
    arrowRight();
    painter.setOpacity(look.appOpacity);
    paintAppIcon(painter, QRectF(x + (stepWidth - 48) / 2, flowTop, 48, 48));
    OnboardingDrawing::text(painter, QStringLiteral("Tallimo"), QRectF(x - 8, flowTop + 56, stepWidth + 16, 13),
                            caption, primary, Qt::AlignCenter);
    painter.setOpacity(1);
}

// Tries the icon theme, then the application's window icon. The image is tested as well as the
// icon, because an icon that is not null can still yield an empty pixmap.
void OnboardingPreviewCard::paintAppIcon(QPainter& painter, const QRectF& rect) {
    QIcon icon = QIcon::fromTheme(QStringLiteral("org.pelmark.tallimo"));
    if (icon.isNull()) icon = QApplication::windowIcon();
    const qreal ratio = SymbolIcon::scaleOf(painter);
    QImage image;
    if (!icon.isNull()) image = icon.pixmap(QSize(60, 60), ratio).toImage();
    if (image.isNull()) {
        // Without an icon of ours installed, our monogram stands in.
        MonogramBadge::paint(painter, rect.adjusted(4, 4, -4, -4), QStringLiteral("Ta"),
                             environment_.color(ThemeColor::accent), OnboardingDrawing::onAccent(environment_));
        return;
    }
    // The icon is full colour and reads on either look as it is: inverting it in dark turned its
    // colours into their opposites.
    painter.save();
    // The 60-point image is centred on a 48-point rect, so this trims 6 points from each side. It
    // replaces the card's rounded clip until restore brings that back.
    painter.setClipRect(rect);
    painter.drawImage(QRectF(rect.center().x() - 30, rect.center().y() - 30, 60, 60), image);
    painter.restore();
}

void OnboardingPreviewCard::paintDesktop(QPainter& painter, const Look& look) {
    const QColor primary = environment_.color(ThemeColor::primaryText);
    const QColor secondary = environment_.color(ThemeColor::secondaryText);
    const QRectF bar(0, 0, width(), 36);
    painter.fillRect(bar, OnboardingDrawing::controlFill(environment_));
    OnboardingDrawing::symbol(painter, "apple.logo", QRectF(12, 12, 12, 12), primary);
    OnboardingDrawing::text(painter, QStringLiteral("Desktop"), QRectF(36, 12, 120, 12),
                            Fonts::system(10, QFont::Medium), primary);

    // Fades the whole sample widget, border included, while the bar above stays solid. At step 0
    // it is 0, so just the bar shows.
    painter.setOpacity(look.widgetOpacity);
    const QRectF widget(look.widgetLeft, 46, 190, 117);
    OnboardingDrawing::fillRounded(painter, widget, 16, OnboardingDrawing::canvas(environment_));
    const QRectF inner = widget.adjusted(16, 16, -16, -16);
    ProviderIcon::paint(painter, QRectF(inner.left(), inner.top(), 18, 18), UsageProvider::codex, environment_.theme());
    OnboardingDrawing::text(painter, QStringLiteral("Codex"),
                            QRectF(inner.left() + 26, inner.top(), inner.width() - 26, 18),
                            Fonts::system(12, QFont::DemiBold), primary);
    // The contents stack by fixed offsets: this row at y = 92, the meter at 117 and the reset line
    // at 135. That line is 12 high and ends at 147, exactly the inner bottom, so anything taller
    // needs a taller widget.
    const double rowTop = inner.top() + 30;
    OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized("Session", environment_.locale)),
                            QRectF(inner.left(), rowTop, inner.width(), 13), Fonts::caption(), primary);
    OnboardingDrawing::text(painter, QStringLiteral("38%"), QRectF(inner.left(), rowTop, inner.width(), 13),
                            Fonts::monospacedDigits(Fonts::caption()), primary, Qt::AlignRight | Qt::AlignVCenter);
    const QRectF meter(inner.left(), rowTop + 25, inner.width(), 6);
    OnboardingDrawing::fillCapsule(painter, meter, OnboardingDrawing::controlFill(environment_));
    // Matches the "38%" label: 158 * 0.38 is about 60 points. The two are separate constants, so
    // change them together.
    OnboardingDrawing::fillCapsule(painter, QRectF(meter.left(), meter.top(), meter.width() * 0.38, 6), primary);
    const double resetTop = meter.bottom() + 12;
    OnboardingDrawing::symbol(painter, "clock", QRectF(inner.left(), resetTop + 1, 10, 10), secondary);
    OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized("Resets in 2h 24m", environment_.locale)),
                            QRectF(inner.left() + 14, resetTop, inner.width() - 14, 12), Fonts::caption2(), secondary);
    OnboardingDrawing::strokeRounded(painter, widget, 16, OnboardingDrawing::border(environment_), 1);
    painter.setOpacity(1);
}

}  // namespace tallimo
