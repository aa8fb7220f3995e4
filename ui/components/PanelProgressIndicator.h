#pragma once
// The panel's small indeterminate progress indicator: an arc turning while something loads (held
// still when the desktop asks for reduced motion).
#include <QTimer>
#include <QWidget>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class PanelProgressIndicator final : public QWidget {
    Q_OBJECT
public:
    PanelProgressIndicator(const ViewEnvironment& env, int side, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const ViewEnvironment& env_;
    QTimer timer_;
    int angle_ = 0;
};

}  // namespace tallimo
