/*
 * Draws a miniature desktop that acts out adding a widget, one guide phase at a time. setPhase()
 * records the phase left and the phase entered and may start an animation, whose ticks update a
 * progress value and ask for a repaint. Each paint turns both phases into a set of opacities and
 * positions, blends them by that progress, and draws the layers from back to front. What appears
 * therefore depends on the two phases, the progress, the reduced motion flag and the environment,
 * not on earlier paints.
 */
#include "ui/onboarding/WidgetGuideDesktopScene.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "core/platform/Localization.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/Fonts.h"
#include "ui/onboarding/OnboardingDrawing.h"
#include "ui/onboarding/OnboardingPreviewCard.h"

namespace tallimo {

namespace {

// These positions are in the scene's own coordinates and serve both the drawn items and the
// pointer's targets, so moving an item here takes the pointer along.
constexpr QPointF kDockCenter(248, 250);
constexpr QPointF kTrayIcon(430, 12);
constexpr QRectF kMenuRect(300, 26, 170, 62);
constexpr QRectF kGalleryRect(22, 36, 452, 180);
// The centre of the button. It shares x 341 with the widget's place in the gallery, so the button
// sits centred under the preview, 14 points below it.
constexpr QPointF kAddButton(341, 196);
constexpr double kWidgetSide = 120;

// Gives a at t = 0 and b at t = 1, with a straight line between.
double mix(double a, double b, double t) { return a + (b - a) * t; }

// The dock's tiles; the last is Tallimo Widgets.
constexpr const char* kDockSymbols[] = {"terminal", "globe", "envelope", "calendar", "square.grid.2x2"};

// Five 30 point tiles, four 8 point gaps and 7 points of padding at each end make 196, so the
// first tile starts at 248 - 98 + 7 = 157 and each next one 38 further on. The tile count is also
// written into the symbol list, the dock's rectangle and the paint loop, and these must change
// together.
QRectF dockTile(int index) {
    const double width = 5 * 30 + 4 * 8 + 14;
    const double left = kDockCenter.x() - width / 2 + 7;
    return {left + index * 38, kDockCenter.y() - 15, 30, 30};
}

}  // namespace

WidgetGuideDesktopScene::WidgetGuideDesktopScene(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    // The scene is only a picture, so mouse events pass through it to what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(kWidth, kHeight);
    // The animation runs over a plain 0 to 1 and the curve shapes the timing, so one animation can
    // drive every value of a look.
    ease_.setStartValue(0.0);
    ease_.setEndValue(1.0);
    ease_.setDuration(420);
    ease_.setEasingCurve(onboardingStepCurve());
    connect(&ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
    // The appearance service may be null. A repaint is enough on a change, because paintEvent()
    // asks the environment for its colours afresh each time.
    if (environment.appearance)
        connect(environment.appearance, &AppearanceService::changed, this, [this] { update(); });
}

// Stopping first keeps a running animation from overwriting the progress set here. An animated
// change starts from the last target, so a blend always lies between two whole phases; an
// unanimated one sets both ends to the new phase and the progress to 1, which shows it complete at
// once.
void WidgetGuideDesktopScene::setPhase(WidgetGuidePhase phase, bool animated) {
    ease_.stop();
    from_ = animated ? to_ : phase;
    to_ = phase;
    progress_ = animated ? 0 : 1;
    if (animated) ease_.start();
    update();
}

// Only the pointer and its ring depend on this flag. Whether a phase change moves or jumps is
// decided by the animated argument of setPhase().
void WidgetGuideDesktopScene::setReduceMotion(bool reduceMotion) {
    reduceMotion_ = reduceMotion;
    update();
}

QPointF WidgetGuideDesktopScene::pointerPosition(WidgetGuidePhase phase) {
    switch (phase) {
        case WidgetGuidePhase::desktop:
            return {260, 110};
        case WidgetGuidePhase::launch:
            return dockTile(4).center();
        case WidgetGuidePhase::menu:
            return kTrayIcon;
        case WidgetGuidePhase::choose:
            // Falls inside the menu's first item, which spans 305 to 465 across and 31 to 55 down.
            return {352, 42};
        case WidgetGuidePhase::gallery:
            // Rests on the app's row at the left of the open gallery.
            return {150, 84};
        case WidgetGuidePhase::results:
        // Both phases share one spot, so the pointer stands still between them and only the click
        // ring appears.
        case WidgetGuidePhase::add:
            return kAddButton;
        case WidgetGuidePhase::done:
            return {420, 200};
    }
    // Reached only by a value outside the listed phases; it yields the top-left corner.
    return {};
}

// Describes a phase at rest, with 1 for shown and 0 for hidden. The range tests rely on the order
// in which the phases are declared, so a phase inserted or moved in the enum changes what is
// visible here.
WidgetGuideDesktopScene::Look WidgetGuideDesktopScene::look(WidgetGuidePhase phase) {
    Look look;
    look.pointer = pointerPosition(phase);
    look.ring =
        phase == WidgetGuidePhase::launch || phase == WidgetGuidePhase::menu || phase == WidgetGuidePhase::add ? 1 : 0;
    look.trayIcon = phase >= WidgetGuidePhase::launch ? 1 : 0;
    look.menu = phase == WidgetGuidePhase::menu || phase == WidgetGuidePhase::choose ? 1 : 0;
    look.highlight = phase == WidgetGuidePhase::choose ? 1 : 0;
    look.gallery = phase >= WidgetGuidePhase::gallery && phase <= WidgetGuidePhase::add ? 1 : 0;
    // The widget outlasts the gallery: both appear with the gallery phase, but only the widget
    // remains in the done phase.
    look.widget = phase >= WidgetGuidePhase::gallery ? 1 : 0;
    // Phases before the widget appears already hold its gallery position, so going from choose to
    // gallery fades it in on the spot. From add to done it travels to the left while the gallery
    // fades out.
    look.widgetCenter = phase == WidgetGuidePhase::done ? QPointF(86, 100) : QPointF(341, 112);
    return look;
}

// Going from choose to gallery at t = 0.25, the menu is at 0.75, the gallery and widget are at
// 0.25, and the menu item is still highlighted.
WidgetGuideDesktopScene::Look WidgetGuideDesktopScene::currentLook() const {
    const Look a = look(from_);
    const Look b = look(to_);
    const double t = progress_;
    Look now;
    now.pointer = a.pointer + (b.pointer - a.pointer) * t;
    // A click grows and fades in as the phase arrives.
    now.ring = b.ring * t;
    now.menu = mix(a.menu, b.menu, t);
    // The painting code treats the highlight as on or off, so it switches halfway instead of
    // blending.
    now.highlight = t < 0.5 ? a.highlight : b.highlight;
    now.gallery = mix(a.gallery, b.gallery, t);
    now.widget = mix(a.widget, b.widget, t);
    now.widgetCenter = a.widgetCenter + (b.widgetCenter - a.widgetCenter) * t;
    now.trayIcon = mix(a.trayIcon, b.trayIcon, t);
    return now;
}

void WidgetGuideDesktopScene::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF canvasRect(0, 0, kWidth, kHeight);
    QPainterPath clip;
    clip.addRoundedRect(canvasRect, 14, 14);
    // The clip gives the scene its rounded corners and cuts off the part of the gallery that is
    // still below the bottom edge.
    painter.setClipPath(clip);
    const Look now = currentLook();
    const QColor primary = environment_.color(ThemeColor::primaryText);
    const QColor secondary = environment_.color(ThemeColor::secondaryText);
    const QColor window = environment_.color(ThemeColor::windowBackground);
    const QColor canvas = OnboardingDrawing::canvas(environment_);
    const QColor border = OnboardingDrawing::border(environment_);

    // Wallpaper.
    QLinearGradient wallpaper(canvasRect.topLeft(), canvasRect.bottomRight());
    wallpaper.setColorAt(0, OnboardingDrawing::controlFill(environment_));
    wallpaper.setColorAt(0.5, OnboardingDrawing::withAlpha(border, 0.5));
    wallpaper.setColorAt(1, canvas);
    painter.fillRect(canvasRect, wallpaper);

    // Top bar: the clock in the middle, the status icons and (once it runs) our tray icon at the right.
    const QFont barFont = Fonts::system(10);
    painter.fillRect(QRectF(0, 0, kWidth, 24), OnboardingDrawing::withAlpha(window, 0.8));
    // A desktop's clock (day and time), not a phone's.
    OnboardingDrawing::text(painter, QStringLiteral("Tue 10:00"), QRectF(0, 0, kWidth, 24),
                            Fonts::system(10, QFont::DemiBold), primary, Qt::AlignCenter);
    OnboardingDrawing::symbol(painter, "wifi", QRectF(460, 6, 12, 12), primary);
    if (now.trayIcon > 0) {
        // Opacity carries over to later drawing, so each fading layer sets its own and puts it
        // back to 1 before the next layer begins.
        painter.setOpacity(now.trayIcon);
        MonogramBadge::paint(painter, QRectF(kTrayIcon.x() - 7, kTrayIcon.y() - 7, 14, 14), QStringLiteral("Ta"),
                             primary, window);
        painter.setOpacity(1);
    }

    // Dock.
    const QRectF dock(dockTile(0).left() - 7, kDockCenter.y() - 22, 5 * 30 + 4 * 8 + 14, 44);
    OnboardingDrawing::fillRounded(painter, dock, 13, OnboardingDrawing::withAlpha(window, 0.7));
    for (int i = 0; i < 5; ++i) {
        OnboardingDrawing::fillRounded(painter, dockTile(i), 7, window);
        OnboardingDrawing::symbol(painter, kDockSymbols[i], dockTile(i).adjusted(7, 7, -7, -7), primary);
    }

    // The host's tray menu.
    if (now.menu > 0) {
        painter.setOpacity(now.menu);
        const QRectF menu = kMenuRect;
        OnboardingDrawing::fillRounded(painter, menu.translated(0, 4).adjusted(-2, -2, 2, 2), 10,
                                       QColor::fromRgbF(0, 0, 0, 0.06f));
        OnboardingDrawing::fillRounded(painter, menu, 8, window);
        const QFont menuFont = Fonts::system(12);
        const QRectF item(menu.left() + 5, menu.top() + 5, menu.width() - 10, 24);
        if (now.highlight > 0) OnboardingDrawing::fillRounded(painter, item, 4, environment_.color(ThemeColor::accent));
        // The label changes colour together with the fill behind it, so it is drawn with the
        // colour meant for the accent background.
        OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized("Add Widget…", environment_.locale)),
                                item.adjusted(6, 0, -6, 0), menuFont,
                                now.highlight > 0 ? OnboardingDrawing::onAccent(environment_) : primary);
        painter.fillRect(QRectF(menu.left() + 10, item.bottom() + 2, menu.width() - 20, 1), border);
        OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized("Quit", environment_.locale)),
                                QRectF(item.left() + 6, item.bottom() + 5, item.width() - 12, 24), menuFont, primary);
        painter.setOpacity(1);
    }

    // The host's "Add Widget" gallery, sliding up from the bottom edge as it fades in.
    if (now.gallery > 0) {
        painter.setOpacity(now.gallery);
        // At opacity 0 the panel's top lies on the scene's bottom edge, at 0.75 a quarter of that
        // distance remains, and at 1 the shift is zero.
        const QRectF gallery = kGalleryRect.translated(0, (1 - now.gallery) * (kHeight - kGalleryRect.top()));
        OnboardingDrawing::fillRounded(painter, gallery.translated(0, 4).adjusted(-3, -3, 3, 3), 14,
                                       QColor::fromRgbF(0, 0, 0, 0.05f));
        OnboardingDrawing::fillRounded(painter, gallery, 12, window);
        OnboardingDrawing::strokeRounded(painter, gallery, 12, border, 1);
        const QRectF inner = gallery.adjusted(14, 14, -14, -14);
        OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized("Add Widget", environment_.locale)),
                                QRectF(inner.left(), inner.top(), 200, 18), Fonts::system(14, QFont::DemiBold),
                                primary);
        MonogramBadge::paint(painter, QRectF(inner.left(), inner.top() + 30, 16, 16), QStringLiteral("Ta"),
                             environment_.color(ThemeColor::accent), OnboardingDrawing::onAccent(environment_));
        OnboardingDrawing::text(painter, QStringLiteral("Tallimo"),
                                QRectF(inner.left() + 22, inner.top() + 29, 180, 18), Fonts::system(12, QFont::Medium),
                                primary);
        OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized("Usage Display", environment_.locale)),
                                QRectF(inner.left(), inner.top() + 56, 200, 16), Fonts::system(12, QFont::DemiBold),
                                primary);
        painter.save();
        painter.setFont(Fonts::system(11));
        painter.setPen(secondary);
        // Word wrap needs a box: 200 points wide, it ends 14 points before the divider drawn at
        // 214.
        painter.drawText(QRectF(inner.left(), inner.top() + 74, 200, 60),
                         Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                         OnboardingDrawing::qt(
                             localized("Your quotas at a glance, for one account or several.", environment_.locale)));
        painter.restore();
        painter.fillRect(QRectF(inner.left() + 214, inner.top(), 1, inner.height()), border);
        // Placed from kAddButton and not from the shifted panel, so the button fades in at the
        // pointer's target while the rest of the gallery slides.
        const QRectF button(kAddButton.x() - 40, kAddButton.y() - 10, 80, 20);
        OnboardingDrawing::fillRounded(painter, button, 6, OnboardingDrawing::controlFill(environment_));
        OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized("Add Small", environment_.locale)), button,
                                Fonts::system(11, QFont::Medium), primary, Qt::AlignCenter);
        painter.setOpacity(1);
    }

    // The sample widget: in the gallery's preview, then placed on the desktop.
    if (now.widget > 0) {
        painter.setOpacity(now.widget);
        painter.save();
        // The widget grows slightly as it fades in: at opacity 0.5 the scale is 0.98, so its 120
        // point side measures 117.6.
        const double scale = mix(0.96, 1, now.widget);
        // Moving the origin to the widget's centre, scaling and moving back keeps the centre in
        // place; scaling alone would also shift the widget towards the top-left corner.
        painter.translate(now.widgetCenter);
        painter.scale(scale, scale);
        painter.translate(-now.widgetCenter);
        paintSampleWidget(painter, now.widgetCenter);
        painter.restore();
        // The save came after the opacity was set, so the restore brings that opacity back and
        // this reset is still needed.
        painter.setOpacity(1);
    }

    // The pointer above everything, with its click ring.
    if (!reduceMotion_) {
        // The ring grows from 0.7 to full size as it fades in: at 0.5 its diameter is 34 * 0.85 =
        // 28.9. With a value of 0 it is drawn fully transparent.
        const double ringScale = mix(0.7, 1, now.ring);
        const double ringSide = 34 * ringScale;
        painter.setOpacity(now.ring);
        painter.setBrush(OnboardingDrawing::withAlpha(primary, 0.12));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(now.pointer, ringSide / 2, ringSide / 2);
        painter.setOpacity(1);
        // A drawn arrow with a thin halo, so it reads on any wallpaper.
        QPainterPath arrow;
        // The tip sits 4 points left of and 6 above the pointer position, so the ring's centre
        // falls within the arrow's area and not at its tip.
        const QPointF tip = now.pointer - QPointF(4, 6);
        arrow.moveTo(tip);
        arrow.lineTo(tip + QPointF(0, 17));
        arrow.lineTo(tip + QPointF(4.5, 13));
        arrow.lineTo(tip + QPointF(8, 20));
        arrow.lineTo(tip + QPointF(10.5, 19));
        arrow.lineTo(tip + QPointF(7, 12));
        arrow.lineTo(tip + QPointF(12.5, 12));
        arrow.closeSubpath();
        painter.setPen(QPen(canvas, 1.5));
        painter.setBrush(primary);
        painter.drawPath(arrow);
    }
    // The clip follows the same rounded edge as the border, so it is lifted before the border is
    // stroked.
    painter.setClipping(false);
    OnboardingDrawing::strokeRounded(painter, canvasRect, 14, border, 1);
}

// Draws around the given centre at full size; the caller's transform and opacity supply the
// scaling and the fade.
void WidgetGuideDesktopScene::paintSampleWidget(QPainter& painter, const QPointF& center) {
    const QRectF widget(center.x() - kWidgetSide / 2, center.y() - kWidgetSide / 2, kWidgetSide, kWidgetSide);
    const QColor primary = environment_.color(ThemeColor::primaryText);
    OnboardingDrawing::fillRounded(painter, widget, 18, OnboardingDrawing::canvas(environment_));
    OnboardingDrawing::strokeRounded(painter, widget, 18, OnboardingDrawing::border(environment_), 1);
    const QRectF inner = widget.adjusted(12, 12, -12, -12);
    OnboardingDrawing::text(painter, QStringLiteral("Codex"), QRectF(inner.left(), inner.top(), inner.width(), 16),
                            Fonts::system(12, QFont::DemiBold), primary);
    // The printed value and the bar's fraction are separate entries, so they must be edited
    // together.
    const struct {
        const char* title;
        const char* value;
        double fraction;
    } rows[] = {{"Weekly", "38%", 0.38}, {"Session", "64%", 0.64}};
    // The rows start at 26 and 60 within a 96 point inner area, each 23 points high. A third would
    // start at 94 and run past the widget's bottom edge.
    double top = inner.top() + 26;
    for (const auto& row : rows) {
        const QFont font = Fonts::system(9, QFont::Medium);
        OnboardingDrawing::text(painter, OnboardingDrawing::qt(localized(row.title, environment_.locale)),
                                QRectF(inner.left(), top, inner.width(), 12), font, primary);
        // Title and value share one box, the title at its left and the value at its right.
        OnboardingDrawing::text(painter, QString::fromLatin1(row.value), QRectF(inner.left(), top, inner.width(), 12),
                                Fonts::monospacedDigits(font), primary, Qt::AlignRight | Qt::AlignVCenter);
        const QRectF bar(inner.left(), top + 16, inner.width(), 7);
        OnboardingDrawing::fillCapsule(painter, bar, OnboardingDrawing::controlFill(environment_));
        // The fill is a share of the 96 point track: 0.38 gives 36.48 points and 0.64 gives 61.44.
        OnboardingDrawing::fillCapsule(painter, QRectF(bar.left(), bar.top(), row.fraction * inner.width(), 7),
                                       primary);
        top += 34;
    }
}

}  // namespace tallimo
