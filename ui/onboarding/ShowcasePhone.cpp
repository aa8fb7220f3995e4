/*
 * Draws a phone with a lit home screen as one fixed-size widget. paintEvent() works from back to
 * front: shadow in widget coordinates, then, moved and scaled to phone points, the body, the
 * bezel, the screen, the island and the buttons. The screen's content is left to ShowcaseScreen,
 * which gets a sample made for that one drawing. Nothing is cached between drawings, so a plain
 * update() is enough to show a new appearance or display choice.
 */
#include "ui/onboarding/ShowcasePhone.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ui/onboarding/OnboardingDrawing.h"
#include "ui/onboarding/ShowcaseSample.h"
#include "ui/onboarding/ShowcaseScreen.h"

namespace tallimo {

namespace {
QColor grey(double level) {
    return QColor::fromRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level));
}
}  // namespace

ShowcasePhone::ShowcasePhone(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setAccessibleName(QStringLiteral("Tallimo widgets on the iPhone Home Screen"));
    setFixedSize(sizeHint());
    if (environment.appearance)
        connect(environment.appearance, &AppearanceService::changed, this, [this] { update(); });
    if (environment.sharedPreferences) {
        connect(environment.sharedPreferences, &PreferencesBridge::keyChanged, this, [this](const QString& key) {
            // Other preference keys do not change the drawing, so they cause no repaint.
            if (key == QLatin1String("widgetUsageDisplay")) update();
        });
    }
}

// 417 * 0.72 + 48 = 348.24 and 876 * 0.72 + 48 = 678.72, rounded up to 349 by 679 so the frame is
// not cut.
QSize ShowcasePhone::sizeHint() const {
    return {static_cast<int>(std::ceil(kWidth * kScale + 2 * kMargin)),
            static_cast<int>(std::ceil(kHeight * kScale + 2 * kMargin))};
}

// Centred across, but only 12 points from the top: the rest of the margin, about 36 points, is
// left below, where the shadow falls.
QRectF ShowcasePhone::phoneRect() const {
    return {(width() - kWidth * kScale) / 2, kMargin / 2, kWidth * kScale, kHeight * kScale};
}

void ShowcasePhone::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = phoneRect();
    // The shadow: a few widening, fading layers below the body, offset 16 down.
    const double shadowOpacity = environment_.theme().dark ? 0.45 : 0.18;
    // The layers overlap, so their opacity adds up towards the middle. In light mode each has 0.18
    // / 18 = 0.01, and 16 of them reach about 0.15. The corner radius grows with the spread to
    // keep the outlines parallel.
    for (int i = 16; i >= 1; --i) {
        const double spread = 1.5 * i;
        OnboardingDrawing::fillRounded(painter, frame.translated(0, 16).adjusted(-spread, -spread, spread, spread),
                                       64 * kScale + spread,
                                       QColor::fromRgbF(0, 0, 0, static_cast<float>(shadowOpacity / 18)));
    }

    painter.save();
    // Moving comes before scaling, so the offset stays in widget points and all that follows can
    // use phone points.
    painter.translate(frame.topLeft());
    painter.scale(kScale, kScale);
    const QRectF body(0, 0, kWidth, kHeight);
    OnboardingDrawing::fillRounded(painter, body, 64, grey(0.08));
    QLinearGradient bezel(body.topLeft(), body.bottomRight());
    bezel.setColorAt(0, grey(0.5));
    bezel.setColorAt(0.5, grey(0.18));
    bezel.setColorAt(1, grey(0.42));
    painter.save();
    painter.setPen(QPen(QBrush(bezel), 2.5));
    painter.setBrush(Qt::NoBrush);
    // Half the 2.5-point pen is taken off both the rectangle and the 64-point radius, which keeps
    // the line within the body.
    painter.drawRoundedRect(body.adjusted(1.25, 1.25, -1.25, -1.25), 62.75, 62.75);
    painter.restore();

    painter.save();
    // Gives ShowcaseScreen an origin at its own corner. The clip rounds off the screen and has to
    // be undone before the buttons, which lie outside it.
    painter.translate(12, 12);
    QPainterPath screenClip;
    screenClip.addRoundedRect(QRectF(0, 0, ShowcaseScreen::kWidth, ShowcaseScreen::kHeight), 53, 53);
    painter.setClipPath(screenClip);
    const ShowcaseSample sample(environment_.now());
    ShowcaseScreen::paint(painter, sample, environment_.display(), environment_);
    painter.restore();

    OnboardingDrawing::fillCapsule(painter, QRectF((kWidth - 124) / 2, 23, 124, 36), Qt::black);
    // Side buttons stand 3 points out of the body's edges.
    const QColor button = grey(0.28);
    // The left buttons start at 170, 226 and 312: each start adds the previous length and a gap of
    // 24.
    double top = 170;
    for (double length : {32.0, 62.0, 62.0}) {
        OnboardingDrawing::fillRounded(painter, QRectF(-3, top, 5, length), 2, button);
        top += length + 24;
    }
    OnboardingDrawing::fillRounded(painter, QRectF(kWidth - 2, 250, 5, 100), 2, button);
    painter.restore();
}

}  // namespace tallimo
