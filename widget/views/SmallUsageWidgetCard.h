#pragma once
// The frame of a small widget: a header of the service mark and the updated line, and under it a
// content area that the caller fills (centred, 10 points below the header).
#include <QVBoxLayout>
#include <QWidget>

#include "widget/content/UsageWidgetPalette.h"

namespace tallimo {

class SmallUsageWidgetCard : public QWidget {
public:
    SmallUsageWidgetCard(UsageProvider provider, const QString& updatedText, const UsageWidgetPalette& palette,
                         bool dark, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return content_; }

    static QFont labelFont();
    static QFont updatedFont();
    static QFont captionFont();

private:
    QVBoxLayout* content_;
};

}  // namespace tallimo
