#pragma once
// What one quota card shows for an account at a moment: the figure in its header, the prominent
// window and the other ones, the failure, the detail rows, the footer and which actions are open.
// Pure rules over QuotaAccount; the card view only lays them out.
#include <optional>
#include <string>
#include <vector>

#include "core/app/presentation/QuotaAccount.h"
#include "core/platform/Date.h"
#include "core/platform/Text.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "core/services/snapshots/UsageInfoRow.h"

namespace tallimo {

/// The large figure at the right of a card's header.
struct QuotaHeaderFigure {
    enum class Kind {
        none,
        /// A DeepSeek balance: `value` is money, `caption` "Total balance".
        balance,
        /// The most urgent window's share: `value` "63%", `caption` "Left" or "Used".
        percent,
        /// A refresh without earlier figures: a small busy indicator ("Refreshing usage").
        progress,
    };
    Kind kind = Kind::none;
    std::string value;
    std::string caption;
    /// Drawn half transparent: the figure is from before a failed refresh.
    bool dimmed = false;
    bool operator==(const QuotaHeaderFigure&) const = default;
};

/// One line of the card's "Details" list, in the chosen form.
struct QuotaDetailLine {
    std::string id;
    std::string label;
    std::string value;
    bool operator==(const QuotaDetailLine&) const = default;
};

/// The entries of the account menu (also the card's context menu).
enum class QuotaAccountAction { rename, reconnect, disconnect };

/// What the button beside a failed refresh does: refresh again ("Try Again"), or, for a key the
/// service refused (which only a new key mends), open Reconnect.
enum class QuotaFailureAction { tryAgain, reconnect };

struct QuotaCardModel {
    QuotaHeaderFigure figure;
    /// The window of the prominent lane; absent when the account has none.
    std::optional<QuotaWindow> mostUrgent;
    /// Every other window, in order: the ordinary lanes of the expanded card.
    std::vector<QuotaWindow> otherWindows;
    /// Lanes are drawn half transparent after a failed refresh.
    bool lanesDimmed = false;
    /// "No usage information is available yet." instead of a lane.
    bool showsNoData = false;
    /// The error of the last refresh (plain text from the service or the system); absent when fine.
    std::optional<std::string> failureMessage;
    /// The upper-cased plan for the badge; absent without a plan.
    std::optional<std::string> planBadge;
    bool isDeepSeek = false;
    std::vector<QuotaDetailLine> detailLines;
    /// "Updated 5 minutes ago"; absent before the first successful refresh.
    std::optional<std::string> updatedText;
    bool showsResetCredits = false;
    /// The failure's button: "Try Again", or "Reconnect" when the service refused the key.
    QuotaFailureAction failureAction = QuotaFailureAction::tryAgain;
    /// The failure's button works outside demo mode ("Try Again" only while no refresh runs).
    bool canRetry = false;
    /// The account menu works outside demo mode.
    bool menuEnabled = false;

    static QuotaCardModel make(const QuotaAccount& account, UsageDisplayPreference display, Date now, bool isDemoMode,
                               const std::string& locale = currentLocale());

    /// The snapshot's rows that the details list shows: not the plan, update and reset rows, and not
    /// the percentage rows of windows that already show as lanes.
    static std::vector<UsageInfoRow> detailRows(const std::vector<UsageInfoRow>& rows);
    /// A row's label and value in the chosen form.
    static QuotaDetailLine detailLine(const UsageInfoRow& row, UsageDisplayPreference display);
    /// The windows without `mostUrgent` (all of them when it is absent).
    static std::vector<QuotaWindow> otherWindowsOf(const std::vector<QuotaWindow>& windows,
                                                   const std::optional<QuotaWindow>& mostUrgent);
    /// The localised title of a menu entry ("Rename…", "Reconnect", "Disconnect…").
    static std::string actionTitle(QuotaAccountAction action, const std::string& locale = currentLocale());
    /// The localised title of the failure's button ("Try Again", "Reconnect").
    static std::string failureActionTitle(QuotaFailureAction action, const std::string& locale = currentLocale());

    bool operator==(const QuotaCardModel&) const = default;
};

}  // namespace tallimo
