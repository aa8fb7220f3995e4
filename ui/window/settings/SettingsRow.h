#pragma once
// One settings row: a title with an optional subtitle on the leading side and its control (a
// switch, a picker, a text) on the trailing side.
#include <QWidget>

#include "ui/components/ViewEnvironment.h"

class QLabel;

namespace tallimo {

class SettingsRow final : public QWidget {
    Q_OBJECT
public:
    /// `title` and `subtitle` are keys of the string table; an empty subtitle gives a title-only row.
    SettingsRow(const ViewEnvironment& environment, const char* title, const char* subtitle, QWidget* control,
                QWidget* parent = nullptr);
    QString title() const;
    QString subtitle() const;
    QWidget* control() const { return control_; }

private:
    void applyAppearance();
    const ViewEnvironment& environment_;
    QLabel* title_;
    QLabel* subtitle_ = nullptr;
    QWidget* control_;
};

}  // namespace tallimo
