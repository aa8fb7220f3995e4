/*
 * Detects that a quota window has reset by comparing its reported reset time with the one
 * remembered in a file, and posts a notification if reminders are on. Each window passes through
 * consumeWeeklyResets, which compares and stores under a lock of its own; only a true answer leads
 * on to posting. The remembered times live in the app group folder, the on/off choice in the
 * shared preferences. The enable, disable and state methods keep that choice in step with the
 * notification permission.
 */
#include "core/fetch/WeeklyResetNotifier.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/platform/AtomicFile.h"
#include "core/platform/Container.h"
#include "core/platform/Crypto.h"
#include "core/platform/FileLock.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/Preferences.h"

namespace tallimo {

namespace {

const Logger& logger() {
    static const Logger instance("WeeklyResetNotifier");
    return instance;
}

// A missing and an unreadable file both give no text, which the caller treats as a window seen for
// the first time.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    return text;
}

// A complete new file replaces the old one, so a crash never leaves half a number behind.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text) {
    // Only system errors become false. Other exceptions travel up to notifyWeeklyReset, which logs
    // them.
    try {
        AtomicFile::write(path, text, 0600);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

// The result is always 64 lowercase hex digits, so any service or window name yields a valid file
// name.
std::string sha256Hex(std::string_view text) { return hexLower(sha256(text)); }

WeeklyResetNotifier::WeeklyResetNotifier(UserNotificationCenter& center, Clock& clock,
                                         std::shared_ptr<PreferencesSuite> sharedDefaults)
    : center_(center), clock_(clock), sharedDefaults_(std::move(sharedDefaults)) {}

WeeklyResetNotifier::WeeklyResetNotifier(const AppServices& services)
    : WeeklyResetNotifier(services.notifications, services.clock, services.sharedDefaults) {}

// Gives for example "Claude.legacy.weekly", with the connection's lowercase UUID in the middle
// when there is one. Changing any part leads to different files, and the window then counts as
// never seen.
std::string WeeklyResetNotifier::windowKey(const std::optional<Uuid>& connectionId, const std::string& serviceName,
                                           const std::string& windowId) {
    return serviceName + "." + (connectionId ? connectionId->lowercaseString() : std::string("legacy")) + "." +
           windowId;
}

std::filesystem::path WeeklyResetNotifier::snapshotFile(const std::filesystem::path& container,
                                                        const std::string& windowKey) {
    return container / (kSnapshotFilePrefix + sha256Hex(windowKey));
}

std::filesystem::path WeeklyResetNotifier::lockFile(const std::filesystem::path& container,
                                                    const std::string& windowKey) {
    // The lock needs a file of its own because each write replaces the snapshot file: a lock on
    // the replaced file would not stop a process that opens the new one.
    return container / (kLockFilePrefix + sha256Hex(windowKey));
}

std::optional<std::string> WeeklyResetNotifier::snapshotText(Date date) {
    const double seconds = date.unixSeconds();
    if (!std::isfinite(seconds)) return std::nullopt;
    // Large enough for every finite double, the largest of which has 309 digits in fixed notation.
    char buffer[400];
    // Fixed notation keeps dates readable; without a precision it is still the shortest round trip.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (error != std::errc{}) return std::nullopt;
    std::string text(buffer, end);
    // Whole seconds come out without a point, so 1700000000 is stored as "1700000000.0".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::optional<Date> WeeklyResetNotifier::parseSnapshotText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double seconds = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, seconds, std::chars_format::general);
    // The whole text must be one finite number. A trailing line break or "inf" is refused, and the
    // window then counts as never seen.
    if (error != std::errc{} || end != last || !std::isfinite(seconds)) return std::nullopt;
    return Date::fromUnix(seconds);
}

// Answers true once per reset, because the new time is stored before the caller posts. If storing
// fails the answer is false, so a reset that cannot be remembered is not announced again at every
// refresh.
bool WeeklyResetNotifier::consumeWeeklyResets(Date resetDate, const std::optional<Uuid>& connectionId,
                                              const std::string& serviceName, const std::string& windowId) {
    const auto container = Container::appGroupFolder();
    if (!container) return false;
    const std::string key = windowKey(connectionId, serviceName, windowId);

    // Held until the function returns, across reading, comparing and writing. When two processes
    // see the same reset, the second one reads the time stored by the first and answers false.
    FileLock lock(lockFile(*container, key));
    if (!lock.held()) {
        logger().error("Cannot lock the reset memory of a window: errno {}", Public(lock.errorNumber()));
        return false;
    }

    const auto snapshotPath = snapshotFile(*container, key);
    std::optional<Date> remembered;
    if (const auto text = readFile(snapshotPath)) remembered = parseSnapshotText(*text);

    const Date now = clock_.now();
    // With 1000 remembered and the clock at 1200, a reported 5000 is a reset, while 1000.5 is
    // within the margin and is not. With the clock at 900 the old time has not passed, so 5000 is
    // stored without a reset. A first sighting is stored without one too.
    const bool reset = remembered && *remembered <= now && resetDate > remembered->adding(1);
    // A reset time reported backwards never lowers the remembered one.
    const Date keep = remembered ? std::max(*remembered, resetDate) : resetDate;
    // Most refreshes find the reset it remembers: nothing to write (a library of thousands would
    // write and sync thousands of files at each refresh).
    if (remembered && keep == *remembered) return reset;

    const auto text = snapshotText(keep);
    if (!text || !writeFileAtomically(snapshotPath, *text)) {
        logger().error("Cannot store the reset memory of a window");
        return false;
    }
    return reset;
}

void WeeklyResetNotifier::notifyWeeklyResets(const std::vector<ProviderResetWindow>& windows,
                                             const std::string& serviceName, const std::optional<Uuid>& connectionId,
                                             const std::optional<std::string>& connectionName) {
    for (const auto& window : windows) {
        notifyWeeklyReset(window.date, connectionId, connectionName, serviceName, window.id, window.name);
    }
}

void WeeklyResetNotifier::notifyWeeklyReset(std::optional<Date> resetDate, const std::optional<Uuid>& connectionId,
                                            const std::optional<std::string>& connectionName,
                                            const std::string& serviceName, const std::string& windowId,
                                            const std::string& windowName) {
    // Without a date the remembered time is left alone, so the next dated reply is compared with
    // it.
    if (!resetDate) return;
    try {
        // The files are kept current whether or not the reminders are on, so switching them on
        // later reports only resets from then on.
        if (!consumeWeeklyResets(*resetDate, connectionId, serviceName, windowId)) return;
        // The window's lock is already released here, so asking for the permission does not hold
        // up another refresh.
        postWeeklyResetNotification(serviceName, connectionName, windowName);
    } catch (const std::exception& error) {
        logger().error("Weekly-reset check failed: {}", Public(error.what()));
    }
}

void WeeklyResetNotifier::postWeeklyResetNotification(const std::string& serviceName,
                                                      const std::optional<std::string>& connectionName,
                                                      const std::string& windowName) {
    // Checked first so that the notification center is not asked at all while reminders are off.
    if (!storedEnabled()) return;
    if (!isAuthorized(center_.authorizationStatus())) return;
    // The user may have switched the reminders off while the status was being asked.
    if (!storedEnabled()) return;

    // Gives "Claude (Work)" for a connection named Work, and plain "Claude" without a name.
    const std::string subject = connectionName ? serviceName + " (" + *connectionName + ")" : serviceName;
    NotificationRequest request{
        .identifier = kRequestIdentifierPrefix + Uuid::random().uuidString(),
        .title = localized("Quota reset"),
        .body = localizedFormat("%@ \u00b7 %@ quota has reset.", {subject, windowName}),
        .playsDefaultSound = true,
    };
    // A failed post is not offered again: the new reset time is stored already.
    if (!center_.add(request)) logger().error("Posting a weekly-reset notification failed");
}

WeeklyResetReminderEnableResult WeeklyResetNotifier::enableWeeklyResetReminders() {
    // The user is prompted only while the permission is undecided. An existing grant is used
    // directly, and any other status switches the reminders off and reports denied.
    const auto status = center_.authorizationStatus();
    if (isAuthorized(status)) {
        storeEnabled(true);
        return WeeklyResetReminderEnableResult::enabled;
    }
    if (status != NotificationAuthorizationStatus::notDetermined) {
        disableWeeklyResetReminders();
        return WeeklyResetReminderEnableResult::denied;
    }
    bool granted = false;
    try {
        granted = center_.requestAuthorization();
    } catch (const std::exception& error) {
        // An error while asking is reported as failed, to tell it apart from a user who declined.
        logger().error("Asking for notification permission failed: {}", Public(error.what()));
        disableWeeklyResetReminders();
        return WeeklyResetReminderEnableResult::failed;
    }
    if (!granted) {
        disableWeeklyResetReminders();
        return WeeklyResetReminderEnableResult::denied;
    }
    storeEnabled(true);
    return WeeklyResetReminderEnableResult::enabled;
}

void WeeklyResetNotifier::disableWeeklyResetReminders() {
    // The choice is stored first, so a post still waiting for the permission status finds it off
    // at its second check.
    storeEnabled(false);
    center_.removePendingRequests({kClearedRequestIdentifier});
}

// This can change the stored choice as well as read it: a permission that has been withdrawn
// switches the reminders off here.
WeeklyResetReminderState WeeklyResetNotifier::weeklyResetReminderState() {
    if (!storedEnabled()) return {};
    const auto status = center_.authorizationStatus();
    if (isAuthorized(status)) return {true, true};
    // Only a refusal changes the user's choice; a service that is away now may be back later.
    if (status == NotificationAuthorizationStatus::unavailable) return {true, false};
    disableWeeklyResetReminders();
    return {};
}

// Provisional permission counts in full, both for posting and for enabling.
bool WeeklyResetNotifier::isAuthorized(NotificationAuthorizationStatus status) {
    return status == NotificationAuthorizationStatus::authorized ||
           status == NotificationAuthorizationStatus::provisional;
}

bool WeeklyResetNotifier::storedEnabled() const {
    // A missing preference, or no shared preferences at all, counts as off.
    return sharedDefaults_ && sharedDefaults_->boolean(kEnabledPreferenceKey) == true;
}

void WeeklyResetNotifier::storeEnabled(bool enabled) {
    if (sharedDefaults_) sharedDefaults_->setBoolean(kEnabledPreferenceKey, enabled);
}

}  // namespace tallimo
