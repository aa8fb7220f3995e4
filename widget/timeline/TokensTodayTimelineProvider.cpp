/*
 * Supplies the tokens-today widget with its entries. loadTimeline and loadEntry both go through
 * loadContent, which tries demonstration mode, then the stored user name, then a fetch, then the
 * cache; it returns which case applied and hands the profile back through its reference argument.
 * The constructor fills in a missing clock and time zone, so later code uses both unchecked, while
 * the suite, session and cache folder may be absent and are tested before use.
 */
#include "widget/timeline/TokensTodayTimelineProvider.h"

#include <utility>

#include "core/app/tokens/TokensProfileStore.h"
#include "core/platform/Preferences.h"
#include "core/platform/Text.h"
#include "widget/timeline/DemonstrationMode.h"

namespace tallimo {

TokensTodayTimelineProvider::TokensTodayTimelineProvider(Environment environment)
    : environment_(std::move(environment)) {
    if (!environment_.clock) environment_.clock = &SystemClock::shared();
    if (!environment_.timeZone) environment_.timeZone = currentTimeZone;
}

// Truncates twice: from today's start, then from a point inside tomorrow. A plain 24-hour step
// would fail on a 25-hour day, landing at 23:00 of the same day and giving today's midnight back;
// 26 hours lands at 01:00 tomorrow.
Date TokensTodayTimelineProvider::nextMidnight(Date now, const std::string& timeZone) {
    // A day lasts 23 to 25 hours across a clock change: 26 hours after this day's start always
    // lies in the next day.
    return startOfDay(startOfDay(now, timeZone).adding(26 * 3600), timeZone);
}

TokensTodayEntry TokensTodayTimelineProvider::placeholder() const {
    const Date now = environment_.clock->now();
    return {now, TokensTodayEntry::Content::profile, TokensProfile::demo(TokensProfilePeriod::all, now)};
}

std::optional<std::string> TokensTodayTimelineProvider::storedUsername() const {
    const auto suite = environment_.sharedSuite ? environment_.sharedSuite() : nullptr;
    if (!suite) return std::nullopt;
    const auto stored = suite->string(kTokensProfileUsernameKey);
    if (!stored) return std::nullopt;
    return TokensProfile::normalizedUsername(*stored);
}

TokensTodayEntry::Content TokensTodayTimelineProvider::loadContent(std::optional<TokensProfile>& profile,
                                                                   std::stop_token stop) const {
    const auto suite = environment_.sharedSuite ? environment_.sharedSuite() : nullptr;
    if (suite && suite->boolean(kDemonstrationModeKey).value_or(false)) {
        profile = TokensProfile::demo(TokensProfilePeriod::all, environment_.clock->now());
        return TokensTodayEntry::Content::profile;
    }
    const auto username = storedUsername();
    if (!username) return TokensTodayEntry::Content::unlinked;
    const auto folder = environment_.cacheDirectory ? environment_.cacheDirectory() : std::nullopt;
    if (environment_.session) {
        try {
            profile = TokensProfile::fetch(*username, TokensProfilePeriod::all, *environment_.session, stop);
            TokensProfile::writeCache(*profile, *username, folder);
            return TokensTodayEntry::Content::profile;
        } catch (const std::exception&) {
            // Whatever went wrong, the cached profile stands in, however old it is.
        }
    }
    profile = TokensProfile::readCache(*username, folder);
    return profile ? TokensTodayEntry::Content::profile : TokensTodayEntry::Content::unavailable;
}

TokensTodayEntry TokensTodayTimelineProvider::loadEntry(std::stop_token stop) const {
    const Date now = environment_.clock->now();
    std::optional<TokensProfile> profile;
    // Must come before the return, because this call fills the profile that is then moved into the
    // entry.
    const auto content = loadContent(profile, std::move(stop));
    return {now, content, std::move(profile)};
}

// The reload time counts from before the fetch, not from its end. Loaded at 23:45, the reload is
// due at 00:15, so a second entry with the same profile is added for 00:00; at 23:30 midnight
// equals the reload time and one entry is enough.
TokensTodayTimeline TokensTodayTimelineProvider::loadTimeline(std::stop_token stop) const {
    const Date now = environment_.clock->now();
    std::optional<TokensProfile> profile;
    const auto content = loadContent(profile, std::move(stop));
    const Date reload = now.adding(kReloadInterval);
    TokensTodayTimeline timeline{{TokensTodayEntry(now, content, profile)}, reload};
    const Date midnight = nextMidnight(now, environment_.timeZone());
    if (midnight < reload) timeline.entries.emplace_back(midnight, content, profile);
    return timeline;
}

}  // namespace tallimo
