#pragma once
// An action row of a settings card: a leading symbol, the title and a trailing accessory
// ("chevron.right" for what opens inside the application, "arrow.up.right" for what leaves it),
// with a hover and a pressed fill across the row.
#include <QAbstractButton>

#include <string>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class SettingsLinkRow final : public QAbstractButton {
    Q_OBJECT
public:
    SettingsLinkRow(const ViewEnvironment& environment, const char* title, std::string systemImage,
                    std::string accessory, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const std::string& accessory() const { return accessory_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    const ViewEnvironment& environment_;
    std::string systemImage_;
    std::string accessory_;
    bool hovered_ = false;
};

}  // namespace tallimo
