#pragma once
// The drawn phone of the phone page: body, bezel, the home screen, island and side buttons, drawn at
// 417 by 876 points and shown at 0.72 of that with a soft shadow. Each drawing makes a fresh sample
// at the environment's current time; it redraws when the used-or-remaining choice changes.
#include <QWidget>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class ShowcasePhone final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kWidth = 417;
    static constexpr double kHeight = 876;
    static constexpr double kScale = 0.72;
    static constexpr double kMargin = 24;  // room for the shadow

    explicit ShowcasePhone(const ViewEnvironment& environment, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    /// The phone's own frame inside the widget (300.24 by 630.72).
    QRectF phoneRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ViewEnvironment environment_;
};

}  // namespace tallimo
