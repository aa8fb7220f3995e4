#pragma once
// Watches the panel's window: tells the panel how much height its screen allows (reported only
// when it changes), keeps the window inside the screen's available area, and reports each opening.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

namespace tallimo {

struct PanelRect;

/// `rect` for the panel's geometry rules.
PanelRect panelRect(const QRect& rect);
/// The top that keeps the panel's `frame` inside the screen's available `area`, or none when it
/// already is there or cannot fit at all.
std::optional<int> clampedPanelTop(const QRect& frame, const QRect& area);

class MenuBarPanelSpacing final : public QObject {
    Q_OBJECT
public:
    MenuBarPanelSpacing(QWidget* window, std::function<void(double)> onAvailableHeightChange,
                        std::function<void()> onOpen);

    /// Reports the available height (when it changed) and moves the window back inside its screen.
    void adjustPanel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleAdjustment();

    QPointer<QWidget> window_;
    std::function<void(double)> onAvailableHeightChange_;
    std::function<void()> onOpen_;
    std::optional<double> lastAvailableHeight_;
};

}  // namespace tallimo
