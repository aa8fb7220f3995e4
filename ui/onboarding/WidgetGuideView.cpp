/*
 * Plays a fixed run of phases through one method, setPhase(), which hands a phase to the desktop
 * scene and lights the matching row of text, so picture and words move together. replay() is the
 * way in for the constructor, the button, a changed motion setting and showEvent(): it either
 * queues the timed phases or sets one still phase. Hiding the view cancels the playback. phase_
 * remembers the last phase set, and showEvent() reads it to decide whether to begin again.
 */
#include "ui/onboarding/WidgetGuideView.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "ui/components/Controls.h"
#include "ui/components/Fonts.h"
#include "ui/components/ThemeFollow.h"
#include "ui/onboarding/OnboardingDrawing.h"

namespace tallimo {

namespace {

// One numbered step: the badge (accent when current) and its text.
class GuideStepRow final : public QWidget {
public:
    // The row paints its number and text itself instead of holding labels, so the accessible name
    // is what gives assistive technology the words: "1. Start Tallimo Widgets from your
    // applications."
    GuideStepRow(const ViewEnvironment& environment, int number, QString text)
        : environment_(environment), number_(number), text_(std::move(text)) {
        setAccessibleName(QString::number(number_) + QStringLiteral(". ") + text_);
        setFixedHeight(22);
    }
    void setHighlighted(bool highlighted) {
        // setPhase() calls this on each row at each phase; only a row whose state flips repaints.
        // From launch to menu that is two of the four.
        if (highlighted_ == highlighted) return;
        highlighted_ = highlighted;
        update();
    }
    bool highlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF badge(0, 0, 22, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlighted_ ? environment_.color(ThemeColor::accent)
                                      : OnboardingDrawing::controlFill(environment_));
        painter.drawEllipse(badge);
        OnboardingDrawing::text(
            painter, QString::number(number_), badge, Fonts::monospacedDigits(Fonts::system(11, QFont::DemiBold)),
            highlighted_ ? OnboardingDrawing::onAccent(environment_) : environment_.color(ThemeColor::secondaryText),
            Qt::AlignCenter);
        // The text starts at 32: the badge's 22 plus a gap of 10.
        OnboardingDrawing::text(painter, text_, QRectF(32, 0, width() - 32, 22), Fonts::system(13),
                                environment_.color(ThemeColor::primaryText));
    }

private:
    ViewEnvironment environment_;
    int number_;
    QString text_;
    bool highlighted_ = false;
};

// The playback order. replay() walks this list, so a phase added to the enum plays only once it is
// added here too.
constexpr WidgetGuidePhase kPhases[] = {WidgetGuidePhase::desktop, WidgetGuidePhase::launch,  WidgetGuidePhase::menu,
                                        WidgetGuidePhase::choose,  WidgetGuidePhase::gallery, WidgetGuidePhase::results,
                                        WidgetGuidePhase::add,     WidgetGuidePhase::done};

}  // namespace

// Two phases share a step: desktop and launch (0, 1) give 0, menu and choose give 1, gallery and
// results give 2, add and done (6, 7) give 3. The cap keeps a phase appended after done on the
// last row.
int WidgetGuideView::stepIndex(WidgetGuidePhase phase) { return std::min(3, static_cast<int>(phase) / 2); }

double WidgetGuideView::hold(WidgetGuidePhase phase) { return phase == WidgetGuidePhase::results ? 1.6 : 1.0; }

std::vector<std::string> WidgetGuideView::instructions(const std::string& locale) {
    return {localized("Start Tallimo Widgets from your applications.", locale),
            localized("Click its icon in the top bar and choose Add Widget…", locale),
            localized("Find Tallimo in the widget gallery.", locale),
            localized("Click Add to place the widget on your desktop.", locale)};
}

WidgetGuideView::WidgetGuideView(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setObjectName(QStringLiteral("WidgetGuideView"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);
    auto* title = new QLabel(OnboardingDrawing::qt(localized("How to use widgets", environment.locale)));
    title->setObjectName(QStringLiteral("guideTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(Fonts::system(17, QFont::DemiBold));
    column->addWidget(title);
    scene_ = new WidgetGuideDesktopScene(environment);
    column->addWidget(scene_);
    auto* steps = new QVBoxLayout;
    steps->setSpacing(12);
    int number = 1;
    for (const std::string& text : instructions(environment.locale)) {
        auto* row = new GuideStepRow(environment, number++, OnboardingDrawing::qt(text));
        rows_.push_back(row);
        steps->addWidget(row);
    }
    column->addLayout(steps);
    auto* buttons = new QHBoxLayout;
    replay_ = new QPushButton(OnboardingDrawing::qt(localized("Replay the gestures", environment.locale)));
    replay_->setObjectName(QStringLiteral("replayButton"));
    setLookIcon(replay_, environment.appearance, "arrow.counterclockwise", 16, ThemeColor::primaryText);
    connect(replay_, &QPushButton::clicked, this, &WidgetGuideView::replay);
    buttons->addWidget(replay_);
    buttons->addStretch(1);
    done_ = new PrimaryButton(environment, OnboardingDrawing::qt(localized("Got it", environment.locale)));
    done_->setObjectName(QStringLiteral("doneButton"));
    done_->setDefault(true);
    done_->setAutoDefault(true);
    connect(done_, &QPushButton::clicked, this, &WidgetGuideView::dismissRequested);
    buttons->addWidget(done_);
    column->addLayout(buttons);
    // 552 in all: the scene's 496 and the column's margin of 28 on either side.
    setFixedWidth(WidgetGuideDesktopScene::kWidth + 56);
    applyColors();
    if (environment.appearance) {
        connect(environment.appearance, &AppearanceService::changed, this, [this] {
            // The signal also comes for changes that leave motion alone, so the setting is
            // compared with the mode the last replay() used. Without that check a mere colour
            // change would restart the playback.
            applyColors();
            // A change of the reduce-motion setting restarts the playback in the new mode.
            if (environment_.reducedMotion() != reduceMotion_ && isVisible()) replay();
        });
    }
    // Comes last because replay() uses scene_, replay_ and rows_, which must all exist by now.
    replay();
}

void WidgetGuideView::applyColors() {
    QPalette palette = Theme::palette(environment_.theme());
    // The Window role is what the automatic background fill paints with.
    palette.setColor(QPalette::Window, environment_.color(ThemeColor::windowBackground));
    setPalette(palette);
}

void WidgetGuideView::setPhase(WidgetGuidePhase phase, bool animated) {
    phase_ = phase;
    scene_->setPhase(phase, animated);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // The cast relies on rows_ holding nothing but GuideStepRow, which the constructor ensures
        // as the only place that fills it.
        static_cast<GuideStepRow*>(rows_[i])->setHighlighted(static_cast<int>(i) == stepIndex(phase));
    }
}

void WidgetGuideView::replay() {
    reduceMotion_ = environment_.reducedMotion();
    scene_->setReduceMotion(reduceMotion_);
    replay_->setEnabled(!reduceMotion_);
    // Cancelled before either branch, so that no step left from an earlier run replaces the still
    // frame or mixes with the new run.
    playback_.cancel();
    if (reduceMotion_) {
        setPhase(WidgetGuidePhase::results, false);
        return;
    }
    // Puts the scene and the rows back to the start without easing, whatever phase the last run
    // ended in.
    setPhase(WidgetGuidePhase::desktop, false);
    std::vector<StepSequence::Step> steps;
    double delay = 0;
    // Each step carries the hold of the phase before it, not a running total: 0, 1, 1, 1, 1, 1,
    // 1.6, 1. The longer wait before add keeps the gallery's results up.
    for (WidgetGuidePhase phase : kPhases) {
        steps.push_back({delay, [this, phase] { setPhase(phase, phase != WidgetGuidePhase::desktop); }});
        delay = hold(phase);
    }
    playback_.start(std::move(steps));
}

void WidgetGuideView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restarts only a playback that was stopped before it left the desktop phase. A guide hidden
    // in a later phase comes back with that frame, and the still frame of reduced motion is left
    // alone too.
    if (!playback_.isRunning() && phase_ == WidgetGuidePhase::desktop) replay();
}

void WidgetGuideView::hideEvent(QHideEvent* event) {
    playback_.cancel();
    QWidget::hideEvent(event);
}

// Returns at once, without waiting for the sheet to close. Since closing deletes the dialog, a
// caller that keeps the pointer has to watch for that, for instance with a QPointer.
QDialog* WidgetGuideView::present(const ViewEnvironment& environment, QWidget* parent) {
    auto* sheet = new QDialog(parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(OnboardingDrawing::qt(localized("How to use widgets", environment.locale)));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* guide = new WidgetGuideView(environment, sheet);
    layout->addWidget(guide);
    connect(guide, &WidgetGuideView::dismissRequested, sheet, &QDialog::accept);
    sheet->show();
    return sheet;
}

}  // namespace tallimo
