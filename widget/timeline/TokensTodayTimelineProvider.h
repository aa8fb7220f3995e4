#pragma once
// The tokens-today widget's data: the linked leaderboard user's profile, fetched afresh and cached
// in the shared container (the file the application writes too), or the cached one when the fetch
// fails. A new timeline every 1800 seconds, with a second entry at local midnight when that comes
// first, so the card turns to the new day without a fetch.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/app/tokens/TokensProfile.h"
#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "widgethost/widgetkit/WidgetTimeline.h"

namespace tallimo {

class PreferencesSuite;

struct TokensTodayEntry : WidgetEntry {
    enum class Content { profile, unlinked, unavailable };
    Content content = Content::unavailable;
    /// Present exactly for `profile`.
    std::optional<TokensProfile> profile;

    TokensTodayEntry(Date date, Content what, std::optional<TokensProfile> shown = std::nullopt)
        : WidgetEntry(date), content(what), profile(std::move(shown)) {}
};

struct TokensTodayTimeline {
    std::vector<TokensTodayEntry> entries;
    Date reloadAfter;
};

class TokensTodayTimelineProvider {
public:
    static constexpr double kReloadInterval = 1800;

    struct Environment {
        /// Opens the shared suite; null: it cannot be opened.
        std::function<std::shared_ptr<PreferencesSuite>()> sharedSuite;
        std::shared_ptr<UrlLoader> session;
        const Clock* clock = nullptr;
        /// The profile cache folder (the container's "TokensProfile"); nothing: no container.
        std::function<std::optional<std::filesystem::path>()> cacheDirectory = TokensProfile::cacheDirectory;
        /// The time zone whose midnight turns the day.
        std::function<std::string()> timeZone;
    };

    explicit TokensTodayTimelineProvider(Environment environment);

    /// The demonstration profile dated now; no input or output.
    TokensTodayEntry placeholder() const;
    /// The linked user name as stored in the shared suite, parsed; nothing when absent or invalid.
    std::optional<std::string> storedUsername() const;
    /// Demonstration, else unlinked, else the fetched profile (written to the cache), else the cached one.
    TokensTodayEntry::Content loadContent(std::optional<TokensProfile>& profile, std::stop_token stop) const;
    TokensTodayEntry loadEntry(std::stop_token stop) const;
    TokensTodayTimeline loadTimeline(std::stop_token stop) const;

    /// The first local midnight after `now` in `timeZone`.
    static Date nextMidnight(Date now, const std::string& timeZone);

private:
    Environment environment_;
};

}  // namespace tallimo
