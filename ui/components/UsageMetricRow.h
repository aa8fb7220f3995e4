#pragma once
// One labelled metric: the title, the reset countdown, the percentage in the user's used-or-remaining
// form (or an amount where there is no percentage), a segmented or solid meter, and an amount line.
// What it shows comes from UsageMetricLine, the same reading the tray label and widgets use; it
// follows the shared minute tick, the appearance and the display choice by itself.
#include <QColor>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <string>

#include "core/app/presentation/UsageMetricLine.h"
#include "core/services/credentials/UsageProvider.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

enum class UsageMeterStyle { segmented, solid };

struct UsageMetricRowValues {
    QString title;
    std::optional<double> percent;
    std::optional<Date> resetAt;
    std::optional<std::string> amount;
    UsageProvider provider = UsageProvider::codex;
    /// Absent: the service's colour.
    std::optional<QColor> tint;
    UsageMeterStyle style = UsageMeterStyle::segmented;
    /// Absent: the environment's choice, followed as it changes.
    std::optional<UsageDisplayPreference> display;
};

class RollingNumberLabel;
class UsageMeterBar;

class UsageMetricRow : public QWidget {
    Q_OBJECT
public:
    UsageMetricRow(const ViewEnvironment& environment, UsageMetricRowValues values, QWidget* parent = nullptr);
    void setValues(UsageMetricRowValues values);
    const UsageMetricRowValues& values() const { return values_; }
    const UsageMetricLine& line() const { return line_; }

    /// Red from 95 %, orange from 80 % (of the used percent, in both forms), else the tint or the
    /// service's colour.
    static QColor meterColor(const UsageMetricRowValues& values, ThemeAppearance appearance);
    /// Unfilled segments are fainter for Grok, whose colour is lighter.
    static double trackOpacity(UsageProvider provider) { return provider == UsageProvider::grok ? 0.1 : 0.2; }

private:
    void refresh();
    UsageDisplayPreference display() const;

    ViewEnvironment environment_;
    UsageMetricRowValues values_;
    UsageMetricLine line_;
    QLabel* title_;
    QLabel* resetIcon_;
    QLabel* resetText_;
    QWidget* resetLine_;
    QLabel* caption_;
    RollingNumberLabel* value_;
    UsageMeterBar* meter_;
    QLabel* amount_;
};

/// The meter of a metric row: a segment meter whose count follows its width, or a solid bar.
class UsageMeterBar : public QWidget {
    Q_OBJECT
public:
    explicit UsageMeterBar(QWidget* parent = nullptr);
    /// A solid bar moves to a new fraction over half a second when `animated` and on screen.
    void setMeter(UsageMeterStyle style, double fraction, QColor tint, double trackOpacity, QColor solidTrack,
                  bool animated = false);
    UsageMeterStyle meterStyle() const { return style_; }
    /// The fraction the meter stands for (its drawing may still be on the way there).
    double fraction() const { return fraction_; }
    double drawnFraction() const { return drawn_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    UsageMeterStyle style_ = UsageMeterStyle::segmented;
    double fraction_ = 0;
    double drawn_ = 0;
    QVariantAnimation slide_;
    QColor tint_;
    double trackOpacity_ = 0.2;
    QColor solidTrack_;
};

}  // namespace tallimo
