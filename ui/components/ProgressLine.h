#pragma once
// A line that says what is being waited for: a small turning indicator and a wrapping text in the
// callout font and the secondary text colour. Assistive technology reads it as its text alone; the
// indicator is decorative and stands still when the desktop asks for reduced motion.
#include <QTimer>
#include <QWidget>

#include "ui/components/ViewEnvironment.h"

class QLabel;

namespace tallimo {

class ProgressLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIndicatorSize = 12;
    static constexpr int kSpacing = 8;

    ProgressLine(const ViewEnvironment& environment, const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    class Indicator;
    void applyAppearance();

    const ViewEnvironment& environment_;
    Indicator* indicator_;
    QLabel* label_;
};

}  // namespace tallimo
