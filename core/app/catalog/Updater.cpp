/*
 * Runs update checks, on a timer and on request, and turns each outcome into property changes and
 * signals. A check leaves the main thread in startCheck, fetches and compares in performCheck, and
 * returns to finishCheck, which decides whether the interface hears of it. canCheckForUpdates_ is
 * the gate between them: startCheck lowers it and finishCheck raises it, so both the timer and
 * runManualCheck read it first. The worker gets its own copies of the settings and does not read
 * the updater's members.
 */
#include "core/app/catalog/Updater.h"

#include <utility>

#include "core/platform/Logger.h"

namespace tallimo {

namespace {

const Logger& updaterLog() {
    static const Logger logger("Updater");
    return logger;
}

// Gives the log a fixed word for each failure. The switch has no default, so compilers that warn
// about unhandled enumerators point here when a case is added; "unknown" is reached only by a
// value not listed.
const char* caseName(UpdateFeedError::Case kind) {
    switch (kind) {
        case UpdateFeedError::Case::notConfigured:
            return "notConfigured";
        case UpdateFeedError::Case::transport:
            return "transport";
        case UpdateFeedError::Case::badStatus:
            return "badStatus";
        case UpdateFeedError::Case::missingSignature:
            return "missingSignature";
        case UpdateFeedError::Case::invalidSignature:
            return "invalidSignature";
        case UpdateFeedError::Case::malformedFeed:
            return "malformedFeed";
    }
    return "unknown";
}

// Runs on the worker thread, so it works only from its arguments. A feed error becomes an ordinary
// failed result, while other exceptions, such as a cancellation, pass through to the caller.
Updater::CheckResult performCheck(UrlLoader& loader, const std::string& feedURL, const std::string& publicKey,
                                  const std::string& currentVersion, bool userInitiated, std::stop_token stop) {
    Updater::CheckResult result;
    result.userInitiated = userInitiated;
    try {
        const auto feed = fetchVerifiedUpdateFeed(loader, feedURL, publicKey, std::move(stop));
        if (auto release = feed.newestNewerThan(currentVersion)) {
            result.kind = Updater::CheckResult::Kind::updateAvailable;
            // Kind and release are set together because finishCheck dereferences the release
            // without testing it; the same pairing holds for failed and its error.
            result.release = std::move(release);
        } else {
            result.kind = Updater::CheckResult::Kind::upToDate;
        }
    } catch (const UpdateFeedError& error) {
        result.kind = Updater::CheckResult::Kind::failed;
        result.error = error;
    }
    return result;
}

}  // namespace

Updater::Updater(MainQueue& mainQueue) : Updater(mainQueue, Options{}) {}

Updater::Updater(MainQueue& mainQueue, Options options) : mainQueue_(mainQueue), options_(std::move(options)) {
    if (!options_.loader) options_.loader = makeCurlUrlLoader();
    if (!options_.clock) options_.clock = &SystemClock::shared();

    // An empty key turns updates off without a log line. A key that is present but does not
    // decode, or a key without a feed address, is logged as an error.
    if (hasUpdateSigningKey(options_.publicKey)) {
        publicKey_ = decodeUpdatePublicKey(options_.publicKey);
        if (!publicKey_)
            updaterLog().error("The update signing key is not a base64 Ed25519 public key; updates are off");
        else if (options_.feedURL.empty())
            updaterLog().error("No update feed address is configured; updates are off");
        // started_ implies that publicKey_ holds a value, which startCheck relies on when it
        // dereferences the key.
        started_ = publicKey_ && !options_.feedURL.empty();
    }

    automaticallyChecksForUpdates_ = storedAutomaticSetting();
    // The initial can-check report.
    canCheckForUpdates_ = started_;

    // An updater that did not start has no timer, and its can-check flag stays false, so
    // runManualCheck returns at once.
    if (!started_) return;
    schedule_ = std::make_unique<Timer>(*options_.clock, mainQueue_);
    scheduleCheck(options_.firstScheduledCheckDelay);
}

// Members are destroyed in reverse order of declaration: jobs_ first, then schedule_, then the
// state their callbacks reach through `this`.
Updater::~Updater() = default;

// Needs schedule_ to exist. Each firing arms the next one before it looks at the switch, so the
// rhythm goes on while automatic checks are off or another check is under way. A skipped firing is
// not made up: with the default options the chances come 60 seconds after start and then every
// 86400 seconds.
void Updater::scheduleCheck(double seconds) {
    schedule_->start(seconds, [this] {
        scheduleCheck(options_.scheduledCheckInterval);
        if (automaticallyChecksForUpdates_ && canCheckForUpdates_) startCheck(false);
    });
}

bool Updater::hasUpdateSigningKey() { return hasUpdateSigningKey(AppInfo::updatePublicKey()); }

void Updater::setAutomaticallyChecksForUpdates(bool on) {
    if (on != automaticallyChecksForUpdates_) {
        automaticallyChecksForUpdates_ = on;
        changed.emit(Property::automaticallyChecksForUpdates);
    }
    // Compared with the store rather than with the old member value, since the two can differ. An
    // absent preference reads as on, so switching on with nothing stored writes nothing.
    if (storedAutomaticSetting() != automaticallyChecksForUpdates_)
        writeStoredAutomaticSetting(automaticallyChecksForUpdates_);
}

void Updater::runManualCheck() {
    if (!canCheckForUpdates_) return;
    startCheck(true);
}

// Callers must have seen canCheckForUpdates_ true, which also guarantees that the key is set.
// Lowering the flag before the job is queued keeps a second check from starting alongside.
void Updater::startCheck(bool userInitiated) {
    setCanCheckForUpdates(false);
    // The first function runs on the worker and captures copies, with the loader shared by
    // pointer. The second receives the outcome on the main thread and may therefore use `this`.
    jobs_.run(
        [userInitiated, loader = options_.loader, feedURL = options_.feedURL, key = *publicKey_,
         version = options_.currentVersion](std::stop_token stop) -> std::optional<CheckResult> {
            try {
                return performCheck(*loader, feedURL, key, version, userInitiated, stop);
            } catch (const CancelledError&) {
                return std::nullopt;  // only the destructor stops a check
            }
        },
        [this](std::optional<CheckResult> result) {
            if (result) finishCheck(*result);
        });
}

void Updater::finishCheck(const CheckResult& result) {
    // Raised before any result is emitted, so a listener of checkFinished can already start the
    // next check.
    setCanCheckForUpdates(true);
    switch (result.kind) {
        case CheckResult::Kind::updateAvailable:
            updaterLog().notice("Update available: {}", Public(result.release->displayVersion));
            break;
        case CheckResult::Kind::upToDate:
            updaterLog().info("No newer version than {}", Public(options_.currentVersion));
            break;
        case CheckResult::Kind::failed:
            updaterLog().error("Update check failed: {} {}", Public(caseName(result.error->kind())),
                               Public(result.error->status()));
            break;
    }

    // A manual check reports every kind of outcome, including "up to date" and failures, because
    // someone is waiting for an answer.
    if (result.userInitiated) {
        checkFinished.emit(result);
        updateSessionWillFinish();
        return;
    }
    // Scheduled checks stay silent unless they found something.
    if (result.kind != CheckResult::Kind::updateAvailable) return;
    // The callback is tested first because calling an empty std::function throws.
    const bool inFocus = options_.isInImmediateFocus && options_.isInImmediateFocus();
    const bool show = shouldShowScheduledUpdate(inFocus);
    // Exactly one of two things follows: the update is shown and the reminder cleared, or nothing
    // is emitted on checkFinished and the version is kept as the reminder.
    willShowUpdate(show, *result.release);
    if (show) {
        checkFinished.emit(result);
        updateSessionWillFinish();
    }
}

void Updater::willShowUpdate(bool willShow, const UpdateRelease& release) {
    if (!willShow) setAvailableVersion(release.displayVersion);
}

void Updater::didReceiveUserAttention() { setAvailableVersion(std::nullopt); }

void Updater::updateSessionWillFinish() { setAvailableVersion(std::nullopt); }

// The member is assigned before the signal goes out, so an observer that reads availableVersion()
// sees the new value.
void Updater::setAvailableVersion(std::optional<std::string> version) {
    if (version == availableVersion_) return;
    availableVersion_ = std::move(version);
    changed.emit(Property::availableVersion);
}

void Updater::setCanCheckForUpdates(bool value) {
    if (value == canCheckForUpdates_) return;
    canCheckForUpdates_ = value;
    changed.emit(Property::canCheckForUpdates);
}

// Without a preferences suite the switch lives in memoryAutomaticSetting_, which starts as true,
// so both paths default to on.
bool Updater::storedAutomaticSetting() const {
    if (!options_.preferences) return memoryAutomaticSetting_;
    return options_.preferences->boolean(kAutomaticallyChecksForUpdatesKey).value_or(true);
}

void Updater::writeStoredAutomaticSetting(bool on) {
    if (!options_.preferences) {
        memoryAutomaticSetting_ = on;
        return;
    }
    if (!options_.preferences->setBoolean(kAutomaticallyChecksForUpdatesKey, on))
        updaterLog().error("Failed to store the automatic update check setting");
}

}  // namespace tallimo
