#pragma once
// "How to use widgets": a sheet that plays adding a widget in Tallimo Widgets (our widget host) in a
// miniature desktop, with the four steps in words and the current one highlighted. The playback runs
// once on opening; "Replay the gestures" starts it again; reduced motion shows a still frame of the
// gallery instead. "Got it" (Return) closes the sheet.
#include <QDialog>
#include <QWidget>

#include "ui/components/ViewEnvironment.h"
#include "ui/onboarding/StepSequence.h"
#include "ui/onboarding/WidgetGuideDesktopScene.h"

class QPushButton;

namespace tallimo {

class PrimaryButton;

class WidgetGuideView final : public QWidget {
    Q_OBJECT
public:
    explicit WidgetGuideView(const ViewEnvironment& environment, QWidget* parent = nullptr);

    /// The highlighted step (0…3) of a phase.
    static int stepIndex(WidgetGuidePhase phase);
    /// How long the playback holds a phase.
    static double hold(WidgetGuidePhase phase);
    /// The four step texts, localised.
    static std::vector<std::string> instructions(const std::string& locale);

    WidgetGuidePhase phase() const { return phase_; }
    int highlightedStep() const { return stepIndex(phase_); }
    WidgetGuideDesktopScene* scene() const { return scene_; }
    QPushButton* replayButton() const { return replay_; }
    PrimaryButton* doneButton() const { return done_; }
    StepSequence& playback() { return playback_; }
    /// Starts the playback again (or shows the still frame under reduced motion).
    void replay();

    /// Shows the guide as a window-modal sheet over `parent`; it deletes itself when closed.
    static QDialog* present(const ViewEnvironment& environment, QWidget* parent);

Q_SIGNALS:
    void dismissRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setPhase(WidgetGuidePhase phase, bool animated);
    void applyColors();

    ViewEnvironment environment_;
    WidgetGuideDesktopScene* scene_ = nullptr;
    QPushButton* replay_ = nullptr;
    PrimaryButton* done_ = nullptr;
    std::vector<QWidget*> rows_;
    WidgetGuidePhase phase_ = WidgetGuidePhase::desktop;
    bool reduceMotion_ = false;
    StepSequence playback_;
};

}  // namespace tallimo
