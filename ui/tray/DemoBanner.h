#pragma once
// The strip that says the application shows sample data, with "Exit Demo" to leave demo mode.
#include <QWidget>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class DemoBanner final : public QWidget {
    Q_OBJECT
public:
    explicit DemoBanner(const ViewEnvironment& env, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ViewEnvironment& env_;
};

}  // namespace tallimo
