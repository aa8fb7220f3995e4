#pragma once
// One window of the medium bar layout: its title, the large figure, the bar, the reset line and,
// when the content has one, its note.
#include <QWidget>

#include "widget/content/ProviderWidgetContent.h"

namespace tallimo {

class MediumWidgetMetricColumn : public QWidget {
public:
    MediumWidgetMetricColumn(const WidgetMetric& metric, const ProviderWidgetContent& data,
                             const WidgetRenderEnvironment& environment, QWidget* parent = nullptr);
};

}  // namespace tallimo
