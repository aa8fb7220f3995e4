#pragma once
// The application's updater. It reads the signed update feed (see UpdateFeed.h) and tells the user
// when a newer version exists and where its download page is; it never downloads or runs anything.
// It only starts when the build carries the feed's public signing key and a feed address: otherwise
// it exists but can never check.
//
// Lives on the main thread and changes only there. Checks run on a worker thread and hand their
// outcome back through the main queue; views observe `changed` (equal assignments are not announced)
// and `checkFinished`, which is how the interface presents a check's result.
//
// Checks and the pending version. A manual check's result is always handed to the interface, and
// its update session then ends, which clears `availableVersion`. A scheduled check (while
// automatic checks are on) hands a found update to the interface only while the application is in
// immediate focus; otherwise it keeps the version in `availableVersion` as a gentle reminder for
// the menu-bar panel, until the user attends to it or an update session ends.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/app/catalog/UpdateFeed.h"
#include "core/platform/AppInfo.h"
#include "core/platform/Clock.h"
#include "core/platform/MainQueue.h"
#include "core/platform/Preferences.h"
#include "core/platform/Signal.h"
#include "core/platform/Timer.h"
#include "core/platform/UrlLoader.h"
#include "core/platform/WorkerJobs.h"

namespace tallimo {

/// Standard preference holding the automatic-check switch (a Boolean; absent means on).
inline constexpr const char* kAutomaticallyChecksForUpdatesKey = "updater.automaticallyChecks";

class Updater {
public:
    enum class Property { availableVersion, canCheckForUpdates, automaticallyChecksForUpdates };

    /// The outcome of one finished check.
    struct CheckResult {
        enum class Kind { updateAvailable, upToDate, failed };
        Kind kind = Kind::upToDate;
        bool userInitiated = false;
        std::optional<UpdateRelease> release;  // updateAvailable only
        std::optional<UpdateFeedError> error;  // failed only
    };

    struct Options {
        std::string publicKey = AppInfo::updatePublicKey();  // base64 of the raw 32-byte key
        std::string feedURL = AppInfo::updateFeedURL();
        std::string currentVersion = AppInfo::version();
        std::shared_ptr<UrlLoader> loader;              // the libcurl loader when absent
        std::shared_ptr<PreferencesSuite> preferences;  // keeps the automatic-check switch; memory only when absent
        Clock* clock = nullptr;                         // the system clock when absent
        double firstScheduledCheckDelay = 60;           // seconds after start
        double scheduledCheckInterval = 24 * 3600;      // seconds between scheduled checks
        std::function<bool()> isInImmediateFocus;       // never in focus when absent
    };

    /// With the build's key, feed address and version, the libcurl loader and no stored switch.
    explicit Updater(MainQueue& mainQueue);
    Updater(MainQueue& mainQueue, Options options);
    /// Stops and joins the check and the schedule; outcomes still queued are dropped.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    /// Display version of an update a scheduled check found and the interface did not show.
    const std::optional<std::string>& availableVersion() const { return availableVersion_; }
    /// Whether a manual check may start now: the updater runs and no check is under way.
    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    bool automaticallyChecksForUpdates() const { return automaticallyChecksForUpdates_; }
    /// The settings switch; the stored setting is written only when it differs.
    void setAutomaticallyChecksForUpdates(bool on);
    /// Starts a user-initiated check when canCheckForUpdates() is true; otherwise does nothing.
    void runManualCheck();

    /// Whether the build carries a signing key (a non-empty text).
    static bool hasUpdateSigningKey();
    static bool hasUpdateSigningKey(std::string_view configuredKey) { return !configuredKey.empty(); }
    /// Whether the updater was started (a valid key and a usable feed address).
    bool isStarted() const { return started_; }

    // What the interface's update presentation asks and tells the updater.
    static bool shouldShowScheduledUpdate(bool inImmediateFocus) { return inImmediateFocus; }
    void willShowUpdate(bool willShow, const UpdateRelease& release);
    void didReceiveUserAttention();
    void updateSessionWillFinish();

    /// Emitted after a property changed, with the property.
    Signal<Property> changed;
    /// Emitted with each result the interface is to present (see above).
    Signal<const CheckResult&> checkFinished;

private:
    void startCheck(bool userInitiated);
    void scheduleCheck(double seconds);
    void finishCheck(const CheckResult& result);
    void setAvailableVersion(std::optional<std::string> version);
    void setCanCheckForUpdates(bool value);
    bool storedAutomaticSetting() const;
    void writeStoredAutomaticSetting(bool on);

    MainQueue& mainQueue_;
    Options options_;
    std::optional<std::string> publicKey_;  // raw key bytes
    bool started_ = false;
    std::optional<std::string> availableVersion_;
    bool canCheckForUpdates_ = false;
    bool automaticallyChecksForUpdates_ = false;
    bool memoryAutomaticSetting_ = true;
    // Declared last so the schedule and the check stop before anything they use goes away.
    std::unique_ptr<Timer> schedule_;
    WorkerJobs jobs_{mainQueue_};
};

}  // namespace tallimo
