#pragma once
// Remembers the latest reset time reported for every watched quota window and posts a local
// notification when one has reset. Each window keeps its remembered time in a small file of the
// app-group container, read, compared and rewritten under a per-window lock file, so a second copy
// of the application never reports one reset twice.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/AppServices.h"
#include "core/platform/Clock.h"
#include "core/platform/Date.h"
#include "core/platform/UserNotificationCenter.h"
#include "core/platform/Uuid.h"
#include "core/services/snapshots/ProviderResetWindow.h"

namespace tallimo {

/// Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes: always 64 characters.
std::string sha256Hex(std::string_view text);

/// The outcome of switching the reminders on.
enum class WeeklyResetReminderEnableResult { enabled, denied, failed };

/// The reminders' switch as stored, and whether a reminder could be shown now.
struct WeeklyResetReminderState {
    bool enabled = false;
    /// False while no notification service answers (only asked while the switch is on).
    bool canShowNow = true;
    bool operator==(const WeeklyResetReminderState&) const = default;
};

class WeeklyResetNotifier {
public:
    static constexpr const char* kEnabledPreferenceKey = "weeklyResetReminderEnabled";
    static constexpr const char* kRequestIdentifierPrefix = "org.pelmark.tallimo.weekly-reset.";
    /// Removed from the pending requests on switching off; no posted request carries it.
    static constexpr const char* kClearedRequestIdentifier = "org.pelmark.tallimo.weekly-reset";
    static constexpr const char* kLockFilePrefix = "weekly-reset-notification.lock.v2.";
    static constexpr const char* kSnapshotFilePrefix = "weekly-reset-notification.snapshot.v2.";

    /// The reminders' switch lives in `sharedDefaults`; without a suite they are off and stay off.
    WeeklyResetNotifier(UserNotificationCenter& center, Clock& clock, std::shared_ptr<PreferencesSuite> sharedDefaults);
    /// Over the application's notification centre, clock and shared suite.
    explicit WeeklyResetNotifier(const AppServices& services);

    /// "<service>.<connection id in lower case, or legacy>.<window id>".
    static std::string windowKey(const std::optional<Uuid>& connectionId, const std::string& serviceName,
                                 const std::string& windowId);
    /// The remembered-time file of a window key inside `container`.
    static std::filesystem::path snapshotFile(const std::filesystem::path& container, const std::string& windowKey);
    /// The lock file of a window key inside `container`.
    static std::filesystem::path lockFile(const std::filesystem::path& container, const std::string& windowKey);
    /// The text stored for a remembered time: the shortest round-trip decimal of its 1970-based
    /// seconds, whole numbers with ".0". Nothing for a value that is not finite.
    static std::optional<std::string> snapshotText(Date date);
    /// The remembered time in a snapshot text: exactly one decimal number (C locale, exponent
    /// allowed, no blanks); nothing otherwise.
    static std::optional<Date> parseSnapshotText(std::string_view text);

    /// Records `resetDate` for the window and answers whether it shows a reset not reported before.
    /// Blocks on the window's lock file while another process holds it.
    bool consumeWeeklyResets(Date resetDate, const std::optional<Uuid>& connectionId, const std::string& serviceName,
                             const std::string& windowId);
    /// Records every dated window, in list order, and posts one notification per reset while the
    /// reminders are on and notifications are authorized. Never fails.
    void notifyWeeklyResets(const std::vector<ProviderResetWindow>& windows, const std::string& serviceName,
                            const std::optional<Uuid>& connectionId, const std::optional<std::string>& connectionName);
    /// The same for one window given by its parts; an absent date does nothing.
    void notifyWeeklyReset(std::optional<Date> resetDate, const std::optional<Uuid>& connectionId,
                           const std::optional<std::string>& connectionName, const std::string& serviceName,
                           const std::string& windowId, const std::string& windowName);
    /// Posts the notification of one reset when the reminders are on and notifications are authorized.
    void postWeeklyResetNotification(const std::string& serviceName, const std::optional<std::string>& connectionName,
                                     const std::string& windowName);

    /// Switches the reminders on, asking for permission when it was never asked.
    WeeklyResetReminderEnableResult enableWeeklyResetReminders();
    /// Switches the reminders off and drops a pending request of the cleared identifier.
    void disableWeeklyResetReminders();
    /// The switch's state: stored on and not refused. A withdrawn permission turns it off; a
    /// notification service that does not answer leaves it on (it is only unable to show now).
    WeeklyResetReminderState weeklyResetReminderState();
    /// The `enabled` of weeklyResetReminderState().
    bool weeklyResetRemindersEnabled() { return weeklyResetReminderState().enabled; }

private:
    static bool isAuthorized(NotificationAuthorizationStatus status);
    bool storedEnabled() const;
    void storeEnabled(bool enabled);

    UserNotificationCenter& center_;
    Clock& clock_;
    std::shared_ptr<PreferencesSuite> sharedDefaults_;
};

}  // namespace tallimo
