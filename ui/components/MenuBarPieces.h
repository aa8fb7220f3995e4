#pragma once
// The small pieces of the panel's account rows: the panel's capsule button, the eye that shows
// whether something is in the menu bar, the metric toggle built on it, the plan badge and the
// reset-credit badge with its list.
#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>

#include <array>
#include <functional>
#include <string_view>

#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

/// The panel's button: a 28-point circle for an icon, or a pill that fits its label; a soft fill by
/// state, an outline at 3:1 against the panel (a hairline of a lighter grey would vanish on the white
/// panel), no hover effect, 40 % opacity when disabled, a ring in the text colour under keyboard focus.
class MenuBarButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSide = 28;
    static constexpr int kPillPadding = 8;

    /// A pill with a text label.
    static MenuBarButton* pill(const ViewEnvironment& environment, const QString& text, bool isSelected = false,
                               QWidget* parent = nullptr);
    /// A circle with a symbol ("arrow.clockwise"); `accessibleName` is also its tooltip.
    static MenuBarButton* circle(const ViewEnvironment& environment, std::string_view symbol,
                                 const QString& accessibleName, bool isSelected = false, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    /// The fill's palette entry: pressed wins over selected, selected over rest; opaque entries when
    /// transparency is reduced.
    static ThemeColor fillRole(bool pressed, bool selected, bool reduceTransparency);
    /// The outline: the control border's grey, the text colour while selected.
    static QColor outlineColor(ThemeAppearance appearance, bool selected);

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& position) const override;

private:
    MenuBarButton(const ViewEnvironment& environment, bool circular, bool isSelected, QWidget* parent);
    ViewEnvironment environment_;
    bool selected_;
    bool circular_;
    std::string_view symbol_;
};

/// The eye: crossed out and half transparent at rest, open on hover, filled when selected; the
/// layers cross-fade (shorter with reduced motion).
class MenuBarEyeIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 44;

    explicit MenuBarEyeIcon(const ViewEnvironment& environment, QWidget* parent = nullptr);
    void setState(bool isSelected, bool isHovered);
    bool isSelected() const { return selected_; }
    bool isHovered() const { return hovered_; }
    QSize sizeHint() const override { return {kSide, kSide}; }

    /// "eye.fill" when selected, "eye" when hovered, else "eye.slash".
    static std::string_view currentSymbol(bool isSelected, bool isHovered);
    /// Target opacities of the layers "eye.slash", "eye", "eye.fill".
    static std::array<double, 3> layerOpacities(bool isSelected, bool isHovered);
    /// Length of the cross-fade in milliseconds.
    static int fadeMilliseconds(bool reduceMotion) { return reduceMotion ? 100 : 160; }
    /// The layers' opacities now (mid-fade during an animation).
    std::array<double, 3> currentOpacities() const { return opacities_; }
    /// Drawn at 40 % (a toggle that cannot toggle).
    void setDimmed(bool dimmed);
    bool isDimmed() const { return dimmed_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ViewEnvironment environment_;
    bool selected_ = false;
    bool hovered_ = false;
    bool dimmed_ = false;
    std::array<double, 3> opacities_;
    std::array<double, 3> from_{};
    QVariantAnimation fade_;
};

/// The toggle beside a metric that puts it into the status item or takes it out.
class MenuBarMetricButton : public QAbstractButton {
    Q_OBJECT
public:
    MenuBarMetricButton(const ViewEnvironment& environment, QString title, bool isSelected, bool isHovered,
                        bool canToggle, std::function<void()> action, QWidget* parent = nullptr);
    void setState(bool isSelected, bool isHovered, bool canToggle);
    MenuBarEyeIcon* eye() const { return eye_; }
    bool canToggle() const { return canToggle_; }
    QSize sizeHint() const override { return eye_->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refreshTexts();
    ViewEnvironment environment_;
    QString title_;
    bool selected_;
    bool canToggle_;
    std::function<void()> action_;
    MenuBarEyeIcon* eye_;
};

/// The account's plan as a small capsule after its name; keeps its width before the name gives way.
class PlanBadge : public QWidget {
    Q_OBJECT
public:
    PlanBadge(const ViewEnvironment& environment, QString title, QWidget* parent = nullptr);
    void setTitle(QString title);
    QString title() const { return title_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    static QFont badgeFont();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ViewEnvironment environment_;
    QString title_;
};

/// How many reset credits an account holds, with the soonest expiry; resting the pointer on it lists
/// the available credits in a popover below it.
class MenuBarResetCredits : public QWidget {
    Q_OBJECT
public:
    MenuBarResetCredits(const ViewEnvironment& environment, ConnectionUsageSnapshot snapshot,
                        QWidget* parent = nullptr);
    ~MenuBarResetCredits() override;
    void setSnapshot(ConnectionUsageSnapshot snapshot);
    bool showsDates() const { return showsDates_; }
    QString countText() const;
    QString expiryText() const;
    /// The popover while it is shown, else null.
    QWidget* popover() const { return popover_; }
    /// Shows the list (when there is one) as hovering does; false hides it.
    void setShowsDates(bool shows);
    /// The popover's content: the heading and one line per credit, padded 16 points.
    static QWidget* makeList(const ViewEnvironment& environment, const std::vector<ResetCredit>& credits,
                             QWidget* parent);

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void refresh();
    void rebuildPopover();
    ViewEnvironment environment_;
    ConnectionUsageSnapshot snapshot_;
    bool showsDates_ = false;
    QLabel* icon_;
    QLabel* count_;
    QLabel* expiry_;
    QFrame* popover_ = nullptr;
};

}  // namespace tallimo
