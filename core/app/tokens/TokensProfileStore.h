#pragma once
// Which leaderboard user is linked and that user's last profile. Lives on the main thread and changes
// only there: loads run on worker threads and hand their outcome back through the main queue; views
// observe `changed`, which names the property that changed (equal assignments are not announced).
// The linked name is kept in the standard preferences and mirrored into the shared suite for the
// widget; each successful load rewrites the user's cache file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/app/tokens/TokensProfile.h"
#include "core/platform/AppServices.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Clock.h"
#include "core/platform/MainQueue.h"
#include "core/platform/Preferences.h"
#include "core/platform/Signal.h"
#include "core/platform/WorkerJobs.h"

namespace tallimo {

/// The preference holding the linked user name (standard suite, mirrored into the shared suite).
inline constexpr const char* kTokensProfileUsernameKey = "tokensProfile.username";
/// The widget kind reloaded whenever the mirrored name is written.
inline constexpr const char* kTokensTodayWidgetKind = "tokensToday";
/// The demo store's user name.
inline constexpr const char* kTokensDemoUsername = "tallimo-demo";

class TokensProfileStore {
public:
    /// Fetches a profile on a worker thread; throws TokensProfileError, CancelledError or anything.
    using Loader =
        std::function<TokensProfile(const std::string& username, TokensProfilePeriod period, std::stop_token stop)>;
    /// Asks the widget host to reload the timelines of a widget kind.
    using ReloadTimelines = std::function<void(const std::string& kind)>;

    enum class Property { generation, username, profile, isLoading, error, isDemo };

    /// Restores the linked user and its cached profile and brings the shared suite in line. Without
    /// a loader, profiles are fetched from the leaderboard service with the libcurl loader; without
    /// a reload function, WidgetCenter::reloadTimelines is used.
    TokensProfileStore(std::shared_ptr<PreferencesSuite> defaults, std::optional<std::filesystem::path> cacheDirectory,
                       std::shared_ptr<PreferencesSuite> sharedDefaults, MainQueue& mainQueue, Loader loader = {},
                       ReloadTimelines reloadTimelines = {});
    /// Requests stop on every load under way and waits for them; their outcomes are dropped.
    ~TokensProfileStore();
    TokensProfileStore(const TokensProfileStore&) = delete;
    TokensProfileStore& operator=(const TokensProfileStore&) = delete;

    /// The demo store: the standard suite `defaults` only, no cache, no shared suite, and a loader
    /// that makes the demo profile for `clock`'s now. Its user is "tallimo-demo".
    static std::unique_ptr<TokensProfileStore> makeDemo(std::shared_ptr<PreferencesSuite> defaults,
                                                        MainQueue& mainQueue, const Clock& clock);
    /// The demo store over the application's standard suite, main queue and clock.
    static std::unique_ptr<TokensProfileStore> makeDemo(const AppServices& services);

    std::uint64_t generation() const { return generation_; }
    const std::optional<std::string>& username() const { return username_; }
    /// The last profile, shared and never changed: views and the cache writer keep the same copy
    /// (a new profile is a new object; an equal one keeps the old).
    const std::shared_ptr<const TokensProfile>& profile() const { return profile_; }
    /// A load is under way, or the cached profile is still being read at start: either may yet give
    /// a profile, so nothing has failed.
    bool isLoading() const { return isLoading_ || readingCache_; }
    const std::optional<TokensProfileError>& error() const { return error_; }
    bool isDemo() const { return isDemo_; }

    /// Loads the linked user's profile when a user is linked and no profile is held.
    void refresh();
    /// Loads `username`'s profile for the period `all` and applies the outcome when it is still the
    /// latest load. Pass a name that TokensProfile::normalizedUsername produced. `done` runs on the
    /// main thread once this load's outcome was applied or discarded (at once for an invalid name);
    /// it does not run when the store is destroyed first.
    void load(const std::string& username, std::function<void()> done = {});
    /// Parses what the user typed and loads it; invalid input only sets `error` to invalidUsername.
    void link(const std::string& input);
    /// Forgets the linked user, its profile, its cache file and both preference values.
    void unlink();
    /// Mirrors `username` into the shared suite and asks the widget host to reload "tokensToday"
    /// (on the background writer).
    void persistUsername();
    /// Deletes the cache file of `username` (on the background writer).
    void removeCache(const std::string& username);

    /// Emitted after a property changed, with the property.
    Signal<Property> changed;

private:
    struct Outcome;
    void apply(std::uint64_t token, const std::string& requested, Outcome outcome);
    void cacheRead(const std::string& username, std::optional<TokensProfile> cached);

    void setGeneration(std::uint64_t value);
    void setUsername(std::optional<std::string> value);
    void setProfile(std::shared_ptr<const TokensProfile> value);
    void setIsLoading(bool value);
    void setError(std::optional<TokensProfileError> value);

    std::shared_ptr<PreferencesSuite> defaults_;
    std::shared_ptr<PreferencesSuite> sharedDefaults_;
    std::optional<std::filesystem::path> cacheDirectory_;
    MainQueue& mainQueue_;
    BackgroundWriter& writer_;
    Loader loadProfile_;
    ReloadTimelines reloadTimelines_;

    std::uint64_t generation_ = 0;
    std::optional<std::string> username_;
    std::shared_ptr<const TokensProfile> profile_;
    bool isLoading_ = false;
    std::optional<TokensProfileError> error_;
    bool isDemo_ = false;
    bool readingCache_ = false;          // the cached profile is being read
    bool refreshWhenCacheRead_ = false;  // refresh() was asked for meanwhile

    // Loads under way; declared last so they stop before anything they use goes away.
    WorkerJobs loads_{mainQueue_};
};

}  // namespace tallimo
