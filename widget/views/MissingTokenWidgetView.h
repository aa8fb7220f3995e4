#pragma once
// What the usage widget shows while no shown item has credentials: one request to set the product
// up, the same in every size; only the colour scheme changes it. No link of its own.
#include <QWidget>

namespace tallimo {

class MissingTokenWidgetView : public QWidget {
public:
    explicit MissingTokenWidgetView(bool dark, QWidget* parent = nullptr);

    QColor background() const { return background_; }
    QColor foreground() const { return foreground_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor background_;
    QColor foreground_;
};

}  // namespace tallimo
