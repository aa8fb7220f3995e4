#pragma once
// The first-run screen the quota overview shows while it has nothing to list: two pages, "Connect"
// and "Keep it in sight", each with the animated preview card, a subtitle, a pager, "Connect Account"
// (Codex preselected) and "Demo Mode", and a link to an explanatory sheet. It ends by itself when
// the overview gains a connection or demo mode goes on; the overview then shows its list.
#include <QScrollArea>

#include <functional>
#include <string>

#include "ui/components/ViewEnvironment.h"
#include "ui/onboarding/StepSequence.h"

class QLabel;
class QPushButton;

namespace tallimo {

class PrimaryButton;
class OnboardingPreviewCard;

class OnboardingView final : public QScrollArea {
    Q_OBJECT
public:
    struct Options {
        /// Opens the credential information sheet over `parent`; empty shows the page's own note.
        std::function<QWidget*(QWidget* parent)> presentCredentialInfo;
        /// Opens the widget guide over `parent`; empty shows WidgetGuideView as a sheet.
        std::function<QWidget*(QWidget* parent)> presentWidgetGuide;
    };

    OnboardingView(const ViewEnvironment& environment, Options options, QWidget* parent = nullptr);
    explicit OnboardingView(const ViewEnvironment& environment, QWidget* parent = nullptr)
        : OnboardingView(environment, Options{}, parent) {}
    ~OnboardingView() override;

    bool showsWidgets() const { return showsWidgets_; }
    /// Back to the first page with the initial state (the overview does this each time it shows us).
    void reset();
    void showPage(bool widgets);
    /// The card's step now.
    int phase() const;
    OnboardingPreviewCard* previewCard() const { return card_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* nextButton() const { return next_; }
    PrimaryButton* connectButton() const { return connect_; }
    QPushButton* demoButton() const { return demo_; }
    QPushButton* linkButton() const { return link_; }
    QLabel* subtitle() const { return subtitle_; }
    StepSequence& animation() { return animation_; }
    /// The flags the card's animation is keyed on, joined ("false-false-true-false-false-false").
    std::string animationKey() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openLink();
    void refreshPage();
    void applyColors();
    /// Restarts the card's animation when its key changed.
    void followKey();
    void trackSheet(QWidget* sheet, bool guide);

    ViewEnvironment environment_;
    Options options_;
    QWidget* content_ = nullptr;
    OnboardingPreviewCard* card_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QWidget* dots_ = nullptr;
    PrimaryButton* connect_ = nullptr;
    QPushButton* demo_ = nullptr;
    QPushButton* link_ = nullptr;
    bool showsWidgets_ = false;
    bool guideOpen_ = false;
    bool credentialInfoOpen_ = false;
    std::string runningKey_;
    QWidget* watchedWindow_ = nullptr;
    StepSequence animation_;
};

}  // namespace tallimo
