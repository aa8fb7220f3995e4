#pragma once
// The medium ring layout: one ring per window side by side, each with its figure inside and its
// title and reset line below. The ring side follows the space the layout is given.
#include <QWidget>

#include <vector>

#include "widget/content/ProviderWidgetContent.h"

namespace tallimo {

class WidgetMetricRing;
class WidgetMetricReset;
class WidgetText;

class MediumWidgetMetricRingLayout : public QWidget {
public:
    MediumWidgetMetricRingLayout(const ProviderWidgetContent& data, const WidgetRenderEnvironment& environment,
                                 QWidget* parent = nullptr);

    const std::vector<WidgetMetricRing*>& rings() const { return rings_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Item {
        QWidget* view;
        WidgetMetricRing* ring;
        WidgetText* title;
        WidgetMetricReset* reset;
    };
    std::vector<Item> items_;
    std::vector<WidgetMetricRing*> rings_;
};

}  // namespace tallimo
