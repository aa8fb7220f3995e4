#pragma once
// One window shown large over a faint service mark: the updated line, "Weekly" and the big figure,
// a bar, used and remaining figures, the reset time and optionally the reset credits. Callers
// format every text; the layout only places them.
#include <QWidget>

#include <cstdint>
#include <optional>

#include "widget/timeline/WidgetVocabulary.h"
#include "widget/views/SmallWidgetLayoutPalette.h"

namespace tallimo {

struct ClassicWatermarkSingleWidgetValues {
    UsageProvider mark = UsageProvider::codex;
    bool markOriginalColors = false;
    QString updatedText;
    QString value;
    QString remainingValue;
    std::optional<QString> usedValue;
    QString resetText;
    std::int64_t resetCount = 0;
    double progress = 0;
    QColor tint;
    SmallWidgetLayoutPalette palette;
    bool showsResetCount = false;
};

class ClassicWatermarkSingleWidgetLayout : public QWidget {
public:
    explicit ClassicWatermarkSingleWidgetLayout(ClassicWatermarkSingleWidgetValues values, QWidget* parent = nullptr);
    /// The watermark's box in a layout of `size`: 104 square, 22.88 past the trailing edge and
    /// 29.34 below the bottom.
    static QRectF watermarkRect(const QSizeF& size);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ClassicWatermarkSingleWidgetValues values_;
};

}  // namespace tallimo
