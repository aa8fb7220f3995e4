#pragma once
// The medium bar layout: one window as a single row (figure, title, reset line) over a full-width
// bar, several as equal columns side by side.
#include <QWidget>

#include "widget/content/ProviderWidgetContent.h"

namespace tallimo {

class MediumWidgetMetricLayout : public QWidget {
public:
    MediumWidgetMetricLayout(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment,
                             QWidget* parent = nullptr);
};

}  // namespace tallimo
