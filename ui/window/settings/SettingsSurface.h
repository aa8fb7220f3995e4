#pragma once
// The rounded card that groups the rows of one settings section: the surface colour behind, a
// one-point border inside the edge, rows stacked without spacing (the section adds the dividers).
#include <QWidget>

#include "ui/components/ViewEnvironment.h"

class QVBoxLayout;

namespace tallimo {

class SettingsSurface final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 10;

    explicit SettingsSurface(const ViewEnvironment& environment, QWidget* parent = nullptr);
    /// Appends a row (or a divider) at the bottom of the card.
    void addRow(QWidget* row);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const ViewEnvironment& environment_;
    QVBoxLayout* rows_;
};

}  // namespace tallimo
