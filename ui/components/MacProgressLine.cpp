/*
 * Shows a turning arc with a wrapping text beside it. A timer moves the arc's angle and asks for a
 * repaint; it runs only between the show and hide events, and not at all under reduced motion. The
 * secondary text colour reaches both the label and the arc through applyAppearance(), once at
 * construction and again after each change of appearance.
 */
#include "ui/components/MacProgressLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "ui/components/MacFonts.h"

namespace tallimo {

class MacProgressLine::Indicator final : public QWidget {
public:
    explicit Indicator(QWidget* parent) : QWidget(parent) {
        setFixedSize(kIndicatorSize, kIndicatorSize);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // Steps of 30 degrees every 80 ms make a full turn in 960 ms; the remainder brings 330
            // back to 0.
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }
    void setColor(QColor color) {
        color_ = color;
        update();
    }
    void setTurning(bool turning) {
        if (turning && !timer_.isActive()) timer_.start();
        if (!turning) timer_.stop();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 2-pixel pen reaches 1 pixel outside its path, so an inset of 1.5 keeps the smoothed
        // edge inside the widget.
        const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        QColor track = color_;
        track.setAlphaF(0.25);
        painter.setPen(QPen(track, 2));
        painter.drawEllipse(box);
        painter.setPen(QPen(color_, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Subtracting
        // the angle from 90 starts at the top and moves clockwise: at 30 the arc starts at 60
        // degrees and runs 100 degrees clockwise to -40.
        painter.drawArc(box, (90 - angle_) * 16, -100 * 16);
    }

private:
    QTimer timer_;
    QColor color_;
    int angle_ = 0;
};

MacProgressLine::MacProgressLine(const ViewEnvironment& environment, const QString& text, QWidget* parent)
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
    label_->setFont(MacFonts::callout());
    row->addWidget(label_, 1);
    setAccessibleName(text);
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, [this] { applyAppearance(); });
    }
    applyAppearance();
}

void MacProgressLine::setText(const QString& text) {
    label_->setText(text);
    setAccessibleName(text);
}

QString MacProgressLine::text() const { return label_->text(); }

void MacProgressLine::showEvent(QShowEvent*) { indicator_->setTurning(!environment_.reducedMotion()); }

void MacProgressLine::hideEvent(QHideEvent*) { indicator_->setTurning(false); }

void MacProgressLine::applyAppearance() {
    const QColor secondary = environment_.color(ThemeColor::secondaryText);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, secondary);
    label_->setPalette(palette);
    indicator_->setColor(secondary);
}

}  // namespace tallimo
