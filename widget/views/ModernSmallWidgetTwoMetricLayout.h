#pragma once
// Two windows one above the other under a header of the service mark and the updated text; each
// window a label and figure, a bar with a midpoint tick, and a reset line at its foot.
#include <QWidget>

#include <optional>

#include "widget/timeline/WidgetVocabulary.h"
#include "widget/views/SmallWidgetLayoutPalette.h"

namespace tallimo {

struct ModernSmallWidgetTwoMetricValues {
    UsageProvider mark = UsageProvider::codex;
    bool markOriginalColors = false;
    QString updatedText;
    QString primaryLabel;
    QString primaryValue;
    std::optional<QString> primaryResetText;
    double primaryProgress = 0;
    QString secondaryLabel;
    QString secondaryValue;
    std::optional<QString> secondaryResetText;
    double secondaryProgress = 0;
    QColor tint;
    SmallWidgetLayoutPalette palette;
    std::optional<double> primaryIncludedProgress;
    std::optional<QColor> primaryIncludedTint;
    std::optional<QString> primaryAccessory;
};

class ModernSmallWidgetTwoMetricLayout : public QWidget {
public:
    explicit ModernSmallWidgetTwoMetricLayout(const ModernSmallWidgetTwoMetricValues& values,
                                              QWidget* parent = nullptr);
};

}  // namespace tallimo
