#pragma once
// The bar of a quota lane: a faint track, a fill in the window's status colour and an optional pace
// marker. A change of fill or pace glides to its new place unless the user asked for reduced motion.
#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace tallimo {

struct ViewEnvironment;

class QuotaLine final : public QWidget {
    Q_OBJECT
public:
    QuotaLine(const ViewEnvironment& environment, double lineHeight, QWidget* parent = nullptr);

    /// The first call draws at once; later ones animate (not with reduced motion).
    void setValues(double progress, std::optional<double> pace, const QColor& tint);

    double progress() const { return targetProgress_; }
    std::optional<double> pace() const { return targetPace_; }
    QColor tint() const { return tint_; }
    double lineHeight() const { return lineHeight_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ViewEnvironment& environment_;
    double lineHeight_;
    bool hasValues_ = false;
    double targetProgress_ = 0;
    std::optional<double> targetPace_;
    double shownProgress_ = 0;
    double shownPace_ = 0;
    QColor tint_;
    QVariantAnimation progressAnimation_;
    QVariantAnimation paceAnimation_;
};

}  // namespace tallimo
