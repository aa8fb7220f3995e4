#include "core/app/tokens/TokensProfileStore.h"

#include <utility>

#include "core/platform/Error.h"
#include "core/platform/ProcessMemory.h"
#include "core/platform/UrlLoader.h"
#include "core/platform/WidgetCenter.h"

namespace tallimo {

struct TokensProfileStore::Outcome {
    enum class Kind { success, cancelled, failure };
    Kind kind = Kind::failure;
    std::optional<TokensProfile> profile;
    TokensProfileError error{TokensProfileError::Case::unavailable};
};

namespace {

TokensProfile fetchFromService(const std::string& username, TokensProfilePeriod period, std::stop_token stop) {
    static const std::shared_ptr<UrlLoader> loader = makeCurlUrlLoader();
    return TokensProfile::fetch(username, period, *loader, std::move(stop));
}

}  // namespace

TokensProfileStore::TokensProfileStore(std::shared_ptr<PreferencesSuite> defaults,
                                       std::optional<std::filesystem::path> cacheDirectory,
                                       std::shared_ptr<PreferencesSuite> sharedDefaults, MainQueue& mainQueue,
                                       Loader loader, ReloadTimelines reloadTimelines)
    : defaults_(std::move(defaults)),
      sharedDefaults_(std::move(sharedDefaults)),
      cacheDirectory_(std::move(cacheDirectory)),
      mainQueue_(mainQueue),
      writer_(BackgroundWriter::shared()),
      loadProfile_(loader ? std::move(loader) : Loader(fetchFromService)),
      reloadTimelines_(reloadTimelines ? std::move(reloadTimelines) : ReloadTimelines([](const std::string& kind) {
          WidgetCenter::reloadTimelines(kind);
      })) {
    if (defaults_) {
        if (const auto stored = defaults_->string(kTokensProfileUsernameKey)) {
            username_ = TokensProfile::normalizedUsername(*stored);
        }
    }
    // The last profile is read on the background writer (a year of days takes tens of milliseconds)
    // and shown as soon as it is back, normally before the first frame; no request is made here.
    if (username_ && !isDemo_ && cacheDirectory_) {
        readingCache_ = true;
        // The outcome goes back through the main queue: the store changes only on the main thread
        // (run on the writer, it raced the page and could lose the outcome of a load it started).
        auto cached = std::make_shared<std::optional<TokensProfile>>();
        writer_.post([name = *username_, directory = cacheDirectory_, cached, poster = loads_.poster(), this] {
            *cached = TokensProfile::readCache(name, directory);
            // The file's text and parse tree, larger than the profile, are gone now.
            releaseFreedMemory();
            poster.post([this, name, cached] { cacheRead(name, std::move(*cached)); });
        });
    }
    const auto mirrored = sharedDefaults_ ? sharedDefaults_->string(kTokensProfileUsernameKey) : std::nullopt;
    if (mirrored != username_) persistUsername();
}

TokensProfileStore::~TokensProfileStore() {
    loads_.stopAll();
    // Queued cache writes still land; a cache read under way must not outlive the main queue.
    writer_.drain();
}

void TokensProfileStore::cacheRead(const std::string& username, std::optional<TokensProfile> cached) {
    const bool wasLoading = isLoading();
    readingCache_ = false;
    // A load that finished first, or another linked name, wins over the cached copy.
    if (cached && !profile_ && username_ == username) {
        setProfile(std::make_shared<const TokensProfile>(std::move(*cached)));
    }
    if (std::exchange(refreshWhenCacheRead_, false)) refresh();
    if (wasLoading && !isLoading()) changed.emit(Property::isLoading);
}

std::unique_ptr<TokensProfileStore> TokensProfileStore::makeDemo(std::shared_ptr<PreferencesSuite> defaults,
                                                                 MainQueue& mainQueue, const Clock& clock) {
    Loader demoLoader = [&clock](const std::string&, TokensProfilePeriod period, std::stop_token) {
        return TokensProfile::demo(period, clock.now());
    };
    auto store = std::make_unique<TokensProfileStore>(std::move(defaults), std::nullopt, nullptr, mainQueue,
                                                      std::move(demoLoader));
    store->isDemo_ = true;
    store->username_ = kTokensDemoUsername;
    return store;
}

std::unique_ptr<TokensProfileStore> TokensProfileStore::makeDemo(const AppServices& services) {
    return makeDemo(services.standardDefaults, services.mainQueue, services.clock);
}

void TokensProfileStore::refresh() {
    if (readingCache_) {
        refreshWhenCacheRead_ = true;  // only when the cache holds nothing
        return;
    }
    if (!username_ || profile_) return;
    load(*username_);
}

void TokensProfileStore::link(const std::string& input) {
    const auto parsed = TokensProfile::normalizedUsername(input);
    if (!parsed) {
        setError(TokensProfileError(TokensProfileError::Case::invalidUsername));
        return;
    }
    load(*parsed);
}

void TokensProfileStore::load(const std::string& username, std::function<void()> done) {
    // Only a valid name may reach the request address, the preferences and the cache file name.
    if (!isDemo_ && !TokensProfile::isValidUsername(username)) {
        setError(TokensProfileError(TokensProfileError::Case::invalidUsername));
        if (done) done();
        return;
    }
    setGeneration(generation_ + 1);
    const std::uint64_t token = generation_;
    setIsLoading(true);
    setError(std::nullopt);

    loads_.run(
        [username, loader = loadProfile_](std::stop_token stop) {
            Outcome outcome;
            try {
                outcome.profile = loader(username, TokensProfilePeriod::all, stop);
                outcome.kind = Outcome::Kind::success;
            } catch (const CancelledError&) {
                outcome.kind = Outcome::Kind::cancelled;
            } catch (const TokensProfileError& error) {
                outcome.error = error;
            } catch (...) {
                // Any other failure shows as unavailable.
            }
            // The reply's text and parse tree, several times the profile's size, are gone now.
            releaseFreedMemory();
            return outcome;
        },
        [this, token, username, done = std::move(done)](Outcome outcome) {
            apply(token, username, std::move(outcome));
            if (done) done();
        });
}

void TokensProfileStore::apply(std::uint64_t token, const std::string& requested, Outcome outcome) {
    const bool current = generation_ == token;
    switch (outcome.kind) {
        case Outcome::Kind::cancelled:
            if (current) setIsLoading(false);
            return;
        case Outcome::Kind::failure:
            // A stale failure changes nothing; a newer load or an unlink owns the state now.
            if (!current) return;
            setError(outcome.error);
            setIsLoading(false);
            return;
        case Outcome::Kind::success:
            break;
    }
    if (!current) return;
    setProfile(std::make_shared<const TokensProfile>(std::move(*outcome.profile)));
    if (!isDemo_) {
        // The service's spelling of the name wins, but only when it is a valid name itself: a name
        // the parser rejects would become a file name, a stored preference and part of an address.
        const auto canonical = TokensProfile::normalizedUsername(profile_->user.username);
        const std::string name = canonical ? *canonical : requested;
        if (username_ && *username_ != name) removeCache(*username_);
        setUsername(name);
        if (defaults_) defaults_->setString(kTokensProfileUsernameKey, name);
        writer_.post([profile = profile_, name, directory = cacheDirectory_] {
            TokensProfile::writeCache(*profile, name, directory);
            // The profile replaced and the file's text are gone now; without this their pages stay
            // with the process for good.
            releaseFreedMemory();
        });
        persistUsername();
    }
    if (generation_ == token) setIsLoading(false);
}

void TokensProfileStore::unlink() {
    if (isDemo_) return;
    setGeneration(generation_ + 1);
    if (username_) {
        removeCache(*username_);
        setUsername(std::nullopt);
    }
    setProfile(nullptr);
    setError(std::nullopt);
    setIsLoading(false);
    if (defaults_) defaults_->remove(kTokensProfileUsernameKey);
    persistUsername();
}

// The shared suite, the reload request and the cache files are written on the background writer,
// in the order they were asked for.

void TokensProfileStore::persistUsername() {
    if (!sharedDefaults_ || isDemo_) return;
    writer_.post([suite = sharedDefaults_, name = username_, reload = reloadTimelines_] {
        if (name) {
            suite->setString(kTokensProfileUsernameKey, *name);
        } else {
            suite->remove(kTokensProfileUsernameKey);
        }
        reload(kTokensTodayWidgetKind);
    });
}

void TokensProfileStore::removeCache(const std::string& username) {
    if (!cacheDirectory_) return;
    const auto file = TokensProfile::cacheFile(*cacheDirectory_, username);
    if (!file) return;
    writer_.post([file = *file] {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    });
}

void TokensProfileStore::setGeneration(std::uint64_t value) {
    generation_ = value;
    changed.emit(Property::generation);
}

void TokensProfileStore::setUsername(std::optional<std::string> value) {
    if (value == username_) return;
    username_ = std::move(value);
    changed.emit(Property::username);
}

void TokensProfileStore::setProfile(std::shared_ptr<const TokensProfile> value) {
    if (value == profile_ || (value && profile_ && *value == *profile_)) return;
    profile_ = std::move(value);
    changed.emit(Property::profile);
}

void TokensProfileStore::setIsLoading(bool value) {
    if (value == isLoading_) return;
    isLoading_ = value;
    changed.emit(Property::isLoading);
}

void TokensProfileStore::setError(std::optional<TokensProfileError> value) {
    if (value == error_) return;
    error_ = std::move(value);
    changed.emit(Property::error);
}

}  // namespace tallimo
