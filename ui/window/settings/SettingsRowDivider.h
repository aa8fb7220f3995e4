#pragma once
// The hairline between two rows of a settings card, inset from both edges like the rows' text.
#include <QWidget>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class SettingsRowDivider final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInset = 16;
    explicit SettingsRowDivider(const ViewEnvironment& environment, QWidget* parent = nullptr);
};

}  // namespace tallimo
