/*
 * Shows a small turning arc beside a wrapping text. The arc's timer runs only while the line is
 * visible and reduced motion is off. Text and arc share one colour, set at construction and again
 * whenever the appearance service reports a change.
 */
#include "ui/components/ProgressLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"

namespace tallimo {

class ProgressLine::Indicator final : public QWidget {
public:
    explicit Indicator(QWidget* parent) : QWidget(parent) {
        setFixedSize(kIndicatorSize, kIndicatorSize);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }
    void setColor(QColor color) {
        color_ = color;
        update();
    }
    void setTurning(bool turning) {
        // Starting an active timer would begin its interval anew and delay the next step, so a
        // second call leaves it alone.
        if (turning && !timer_.isActive()) timer_.start();
        if (!turning) timer_.stop();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset of 1.5 leaves room for half of the 2-pixel pen, which straddles the outline.
        const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        QColor track = color_;
        track.setAlphaF(0.25);
        painter.setPen(QPen(track, 2));
        painter.drawEllipse(box);
        painter.setPen(QPen(color_, 2, Qt::SolidLine, Qt::RoundCap));
        // Zero degrees lies at three o'clock in Qt, so 90 starts the arc at the top, and the
        // negative span runs clockwise. At angle 30 it starts at 60 degrees, one step further on.
        painter.drawArc(box, (90 - angle_) * 16, -100 * 16);
    }

private:
    QTimer timer_;
    QColor color_;
    int angle_ = 0;
};

ProgressLine::ProgressLine(const ViewEnvironment& environment, const QString& text, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    indicator_ = new Indicator(this);
    row->addWidget(indicator_, 0, Qt::AlignVCenter);
    label_ = new QLabel(text, this);
    label_->setObjectName(QStringLiteral("progressText"));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setFont(Fonts::callout());
    row->addWidget(label_, 1);
    setAccessibleName(text);
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, [this] { applyAppearance(); });
    }
    // Needed once by hand, as the signal only reports later changes and the indicator has no valid
    // colour before this.
    applyAppearance();
}

void ProgressLine::setText(const QString& text) {
    label_->setText(text);
    // The accessible name repeats the label's text and has to change with it.
    setAccessibleName(text);
}

QString ProgressLine::text() const { return label_->text(); }

// Reduced motion is read on each show, so a change made while the line is visible takes effect the
// next time it appears.
void ProgressLine::showEvent(QShowEvent*) { indicator_->setTurning(!environment_.reducedMotion()); }

void ProgressLine::hideEvent(QHideEvent*) { indicator_->setTurning(false); }

void ProgressLine::applyAppearance() {
    const QColor secondary = environment_.color(ThemeColor::secondaryText);
    setTextColor(label_, secondary);
    indicator_->setColor(secondary);
}

}  // namespace tallimo
