#pragma once
// The illustration at the top of the onboarding: a 200-point card with a "Preview" caption and either
// the connect scene (every service, then the account, sign-in, Tallimo flow lighting up) or the
// desktop scene (a sample widget fading in and sliding into place). Its steps 0 to 3 come from the
// onboarding; a step change eases over 0.42 s unless it is set without animation. Decorative only.
#include <QVariantAnimation>
#include <QWidget>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class OnboardingPreviewCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 200;
    static constexpr double kStepDuration = 0.42;

    explicit OnboardingPreviewCard(const ViewEnvironment& environment, QWidget* parent = nullptr);

    void setShowsWidgets(bool showsWidgets);
    bool showsWidgets() const { return showsWidgets_; }
    void setPhase(int phase, bool animated);
    int phase() const { return to_; }

    /// What a step shows (the values the card eases between).
    struct Look {
        double otherTileOpacity = 1;
        bool codexHighlighted = false;
        bool accountActive = false;
        bool signInActive = false;
        double appOpacity = 0.45;
        double widgetOpacity = 0;
        double widgetLeft = 36;
    };
    static Look look(int phase);
    /// The look drawn now (between two steps while easing).
    Look currentLook() const;
    /// Columns of the service grid for a card `width` wide.
    static int gridColumns(double width);

    QSize sizeHint() const override { return {440, heightForWidth(440)}; }
    QSize minimumSizeHint() const override { return {200, heightForWidth(200)}; }
    /// kHeight, or taller where a narrow card's service grid takes more rows: every tile shows
    /// whole, below the "Preview" caption.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void paintConnect(QPainter& painter, const Look& look);
    void paintDesktop(QPainter& painter, const Look& look);
    void paintAppIcon(QPainter& painter, const QRectF& rect);
    /// The height of the connect step's grid and flow for a card `width` wide.
    static double connectHeight(double width);

    ViewEnvironment environment_;
    bool showsWidgets_ = false;
    int from_ = 0;
    int to_ = 0;
    double progress_ = 1;
    QVariantAnimation ease_;
};

/// The easing every onboarding and guide step uses: control points (0.25, 1) and (0.5, 1).
QEasingCurve onboardingStepCurve();

}  // namespace tallimo
