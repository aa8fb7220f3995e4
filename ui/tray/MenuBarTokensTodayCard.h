#pragma once
// The panel's today card: today's tokens and cost from the linked profile. Collapsed, one header
// row with a summary; expanded, the figures, the token-mix bar with its legend and one block per
// agent with its models, and a share button that prints today's receipt.
#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <vector>

#include "core/app/presentation/MenuBarTokensTodayFigures.h"
#include "ui/tray/MenuBarCardDisclosureButton.h"
#include "ui/tray/MenuBarCardPalette.h"
#include "ui/tray/UsageNumberTransition.h"

namespace tallimo {

class PanelProgressIndicator;

/// The token-mix bar: one segment per kind on a capsule track.
class MenuBarTokenMixBar final : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarTokenMixBar(const ViewEnvironment& env, QWidget* parent = nullptr);
    void setParts(std::vector<TokensTokenPart> parts, double breakdownTotal);
    QSize sizeHint() const override { return {200, 8}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const ViewEnvironment& env_;
    std::vector<TokensTokenPart> parts_;
    double breakdownTotal_ = 0;
};

class MenuBarTokensTodayCard final : public QWidget {
    Q_OBJECT
public:
    MenuBarTokensTodayCard(const ViewEnvironment& env, MenuBarCardExpansion expansion,
                           std::function<void()> printReceipt, QWidget* parent = nullptr);
    /// Today's figures of `profile` (today by the environment's clock and time zone).
    void setProfile(const TokensProfile& profile);
    void setPreparingReceipt(bool preparing);
    void syncExpansion(bool animated);
    const MenuBarTokensTodayFigures& figures() const { return figures_; }
    QAbstractButton* shareButton() const { return share_; }

Q_SIGNALS:
    /// Each step of the details opening or closing, once the card has been laid out for it.
    void heightChanging();

private:
    void rebuildDetails();

    const ViewEnvironment& env_;
    MenuBarCardExpansion expansion_;
    std::function<void()> printReceipt_;
    MenuBarTokensTodayFigures figures_;
    bool preparing_ = false;

    QLabel* date_ = nullptr;
    QWidget* summary_ = nullptr;
    QLabel* summaryTokens_ = nullptr;
    QLabel* summaryCost_ = nullptr;
    QWidget* shareHolder_ = nullptr;
    QAbstractButton* share_ = nullptr;
    PanelProgressIndicator* shareProgress_ = nullptr;
    MenuBarCardDisclosureButton* disclosure_ = nullptr;
    QWidget* details_ = nullptr;
    RollingNumberLabel* totalTokens_ = nullptr;
    RollingNumberLabel* totalCost_ = nullptr;
    UsageNumberTransition* tokensRoll_ = nullptr;
    UsageNumberTransition* costRoll_ = nullptr;
    MenuBarTokenMixBar* bar_ = nullptr;
    QWidget* legend_ = nullptr;
    QWidget* sources_ = nullptr;
};

}  // namespace tallimo
