#pragma once
// The badge that counts a connection's reset credits: "Resets", then "3x".
#include <QWidget>

#include <cstdint>

namespace tallimo {

class WidgetResetCredits : public QWidget {
public:
    WidgetResetCredits(std::int64_t count, QColor color, QWidget* parent = nullptr);
    static QString countText(std::int64_t count);
};

}  // namespace tallimo
