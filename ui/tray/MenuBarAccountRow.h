#pragma once
// One connected account in the tray panel: a header (service mark, name, plan badge and, for
// services that show one value, that value), the service's quota block, a footer with the next
// reset and the reset-credit badge, and a warning line when the last refresh failed, whose message
// shows while the pointer rests on it. Grok, Qoder, DeepSeek and unknown services end with an eye
// button that puts the account into the tray icon. A click anywhere but the right-hand 68 points
// opens the account in the main window.
#include <QWidget>

#include <functional>

#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "ui/components/ViewEnvironment.h"

class QLabel;
class QVBoxLayout;

namespace tallimo {
class MenuBarMetricButton;
}

namespace tallimo {

class MenuBarAccountRow final : public QWidget {
    Q_OBJECT
public:
    struct Data {
        AccountConnectionRecord connection;
        ConnectionUsageSnapshot snapshot;
        /// The account is the one the tray icon shows.
        bool isSelected = false;
    };

    MenuBarAccountRow(const ViewEnvironment& env, Data data, std::function<void()> onSelect,
                      std::function<void()> onOpen, QWidget* parent = nullptr);

    const Data& data() const { return data_; }
    /// Shows new values; the row keeps its place and its hover state.
    void setData(Data data);
    /// Builds the row again from the same data (the display choice or the appearance changed).
    void refresh();
    /// The failed refresh's message while it is shown, else null.
    QWidget* errorDetails() const { return errorDetails_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    QWidget* makeBlock();
    QWidget* makeFooter();

    const ViewEnvironment& env_;
    Data data_;
    std::function<void()> onSelect_;
    std::function<void()> onOpen_;
    QWidget* content_ = nullptr;
    QWidget* warning_ = nullptr;
    QWidget* errorDetails_ = nullptr;
    MenuBarMetricButton* eye_ = nullptr;
    bool isHovered_ = false;
};

}  // namespace tallimo
