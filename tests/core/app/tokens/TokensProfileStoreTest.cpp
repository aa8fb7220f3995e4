/*
 * Drives the profile store through its life: restoring a name, reading the cache, loading,
 * linking, unlinking and being destroyed. Work crosses three places. The loader runs on a worker
 * thread and blocks until the test answers it, outcomes are applied on a main queue that the test
 * drains by hand, and cache files, the shared suite and widget reloads go through the background
 * writer. A test therefore waits for the loader call, answers it, drains the queue and lets the
 * writer finish before it looks. Starting a load raises the generation, and an outcome from an
 * older generation is dropped.
 */
#include "core/app/tokens/TokensProfileStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Container.h"
#include "tests/core/app/tokens/TokensTestData.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using testing::kHangGuardSeconds;
using Property = TokensProfileStore::Property;
using ErrorCase = TokensProfileError::Case;

// A loader whose calls block until the test answers them, in any order.
class ScriptedLoader {
public:
    // The returned function points back at this object, so this object has to outlive the store
    // and its worker threads.
    TokensProfileStore::Loader loader() {
        return [this](const std::string& name, TokensProfilePeriod period, std::stop_token stop) {
            return call(name, period, stop);
        };
    }

    // Calls are numbered from 0 in order of arrival. An answer may be set before its call arrives,
    // but only once per call, because a promise takes one value.
    void succeed(std::size_t call, TokensProfile profile) { slot(call).set_value({std::move(profile), nullptr}); }
    template <class E>
    void fail(std::size_t call, E error) {
        // The exception travels as a pointer inside the result and is rethrown on the worker
        // thread with its own type, so the store sees it as if its loader had thrown it.
        slot(call).set_value({std::nullopt, std::make_exception_ptr(error)});
    }
    // Waits for a total since the test began, not for new calls, and gives false when the time
    // limit runs out.
    bool waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        return called_.wait_for(lock, testing::kHangGuard, [&] { return names_.size() >= count; });
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::vector<TokensProfilePeriod> periods() {
        std::lock_guard lock(mutex_);
        return periods_;
    }

private:
    // One of the two is set: succeed fills the profile, fail the error.
    struct Result {
        std::optional<TokensProfile> profile;
        std::exception_ptr error;
    };

    // Runs on the store's worker thread. It records the call, then waits for the test's answer
    // with the mutex released, so other calls and the test itself can go on. The wait is cut into
    // steps of 5 ms to notice a stop request, which ends the call with CancelledError.
    TokensProfile call(const std::string& name, TokensProfilePeriod period, const std::stop_token& stop) {
        std::shared_future<Result> result;
        {
            std::lock_guard lock(mutex_);
            names_.push_back(name);
            periods_.push_back(period);
            // Taken under the same lock as the two lists, so the number and the entries belong to
            // the same call: the first entry gives call 0.
            result = futureOf(names_.size() - 1);
        }
        called_.notify_all();
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            if (stop.stop_requested()) throw CancelledError();
        }
        if (result.get().error) std::rethrow_exception(result.get().error);
        return *result.get().profile;
    }
    // The reference stays valid after the lock is released: a map does not move its elements when
    // it grows, and nothing is erased here.
    std::promise<Result>& slot(std::size_t call) {
        std::lock_guard lock(mutex_);
        futureOf(call);
        return promises_[call];
    }
    // Must be called with mutex_ held. get_future may be called only once per promise, so the
    // shared future is made on first use, by the test or the worker, and copied from then on.
    std::shared_future<Result> futureOf(std::size_t call) {
        auto [found, inserted] = futures_.try_emplace(call);
        if (inserted) found->second = promises_[call].get_future().share();
        return found->second;
    }

    std::mutex mutex_;
    std::condition_variable called_;
    std::vector<std::string> names_;
    std::vector<TokensProfilePeriod> periods_;
    std::map<std::size_t, std::promise<Result>> promises_;
    std::map<std::size_t, std::shared_future<Result>> futures_;
};

// The total goes into both the day and the statistics, and a different total tells two profiles of
// one user apart. The name is taken unchecked, so that invalid service names can be played back.
TokensProfile profileNamed(const std::string& username, double totalTokens = 1) {
    auto profile = testing::profileOf({testing::day("2025-03-07", totalTokens)});
    profile.user.username = username;
    profile.stats.totalTokens = totalTokens;
    return profile;
}

class TokensProfileStoreTest : public ::testing::Test {
protected:
    // An ASSERT that fails in SetUp keeps the test body from running, so the tests may dereference
    // these without asking again.
    void SetUp() override {
        standard_ = PreferencesSuite::standard();
        shared_ = PreferencesSuite::shared();
        ASSERT_TRUE(standard_ && shared_);
        cacheDirectory_ = TokensProfile::cacheDirectory();
        ASSERT_TRUE(cacheDirectory_);
    }

    // Builds a store and brings its start to an end. The writer has to finish first, because it
    // posts the cached profile, and only then does draining the queue apply it. The listener is
    // connected last, so published_ receives nothing from the start.
    std::unique_ptr<TokensProfileStore> makeStore() {
        auto store =
            std::make_unique<TokensProfileStore>(standard_, cacheDirectory_, shared_, queue_, loader_.loader(),
                                                 [this](const std::string& kind) { reloads_.push_back(kind); });
        // The cached profile comes back from the background writer through the main queue.
        written();
        queue_.drain();
        store->changed.connect([this](Property property) { published_.push_back(property); });
        return store;
    }
    // Runs posted outcomes until the store stops loading, then waits for its writes.
    void settle(TokensProfileStore& store) {
        // Applying an outcome may queue new writes, so the writer is drained after the queue, not
        // before.
        ASSERT_TRUE(queue_.drainUntil([&] { return !store.isLoading(); }, kHangGuardSeconds));
        written();
    }
    // Cache files, the shared suite and reload requests are written on the background writer.
    static void written() { BackgroundWriter::shared().drain(); }
    // Cache files have lower-case names, so the caller passes the name in that form.
    fs::path cacheFileOf(const std::string& lowerName) const {
        written();
        return *cacheDirectory_ / (lowerName + ".json");
    }
    std::optional<TokensProfile> cached(const std::string& name) const {
        written();
        return TokensProfile::readCache(name, cacheDirectory_);
    }
    // Read without draining: the standard suite is not among the things written in the background.
    std::optional<std::string> standardName() const { return standard_->string(kTokensProfileUsernameKey); }
    std::optional<std::string> sharedName() const {
        written();
        return shared_->string(kTokensProfileUsernameKey);
    }
    // The reload callback runs on the background writer, so the list is read only after the writer
    // has run out of work.
    const std::vector<std::string>& reloads() const {
        written();
        return reloads_;
    }

    // Members are destroyed in reverse order, so the environment goes last, after the queue, the
    // loader and the suites that were used within it.
    testing::TestEnvironment environment_;
    testing::ManualMainQueue queue_;
    ScriptedLoader loader_;  // outlives every store of a test
    std::shared_ptr<PreferencesSuite> standard_;
    std::shared_ptr<PreferencesSuite> shared_;
    std::optional<fs::path> cacheDirectory_;
    std::vector<std::string> reloads_;
    std::vector<Property> published_;
};

// --- construction ---

TEST_F(TokensProfileStoreTest, ShowsTheCachedProfileAtOnceWithoutARequest) {
    // Both suites are filled on purpose: a missing shared name would be written and would reload
    // the widget.
    standard_->setString(kTokensProfileUsernameKey, "coder1");
    shared_->setString(kTokensProfileUsernameKey, "coder1");
    TokensProfile::writeCache(profileNamed("coder1"), "coder1", cacheDirectory_);
    auto store = makeStore();
    EXPECT_EQ(store->username(), "coder1");
    EXPECT_EQ(*store->profile(), profileNamed("coder1"));
    EXPECT_FALSE(store->isLoading());
    EXPECT_FALSE(store->error());
    // Reading the cache is not a load, so the generation stays at 0.
    EXPECT_EQ(store->generation(), 0u);
    // Both suites agree: nothing is written and the widget is left alone.
    EXPECT_TRUE(reloads().empty());
    store->refresh();  // a profile is held: nothing to do
    EXPECT_TRUE(loader_.names().empty());
    EXPECT_FALSE(store->isLoading());
}

// Until the start's read of the cache is back, the store may still get a profile: it is loading,
// and says so when the read ends with nothing (a page shown meanwhile must not show a failure).
TEST_F(TokensProfileStoreTest, ReadingTheCacheCountsAsLoadingUntilItIsBack) {
    standard_->setString(kTokensProfileUsernameKey, "coder1");
    std::promise<void> release;
    // Holds the writer so that the store's cache read queues up behind this task. The shared
    // future makes the lambda copyable.
    BackgroundWriter::shared().post([held = release.get_future().share()] { held.wait(); });
    // Built by hand because makeStore drains the writer, which would wait for ever on the task
    // held above. For the same reason the release below comes before written().
    TokensProfileStore store(standard_, cacheDirectory_, shared_, queue_, loader_.loader(), [](const std::string&) {});
    store.changed.connect([this](Property property) { published_.push_back(property); });
    EXPECT_TRUE(store.isLoading());
    EXPECT_FALSE(store.profile());
    release.set_value();
    written();
    queue_.drain();
    EXPECT_FALSE(store.isLoading());
    EXPECT_FALSE(store.error());
    EXPECT_EQ(published_, std::vector<Property>{Property::isLoading});
    EXPECT_TRUE(loader_.names().empty());  // nobody asked for a load
}

struct RestoreCase {
    const char* name;
    std::optional<std::string> standard;
    std::optional<std::string> shared;
    std::optional<std::string> username;  // restored
    std::optional<std::string> sharedAfter;
    bool reloads;
};

TEST_F(TokensProfileStoreTest, RestoresTheNameAndAlignsTheSharedSuite) {
    // The widget is reloaded when the shared value changes. With " @coder1 " in both suites, the
    // name parses to "coder1"; the shared suite is rewritten and the widget reloads, while the
    // standard suite keeps its text. With "-bad" in both, no name results, so the shared entry is
    // removed.
    const RestoreCase cases[] = {
        {"same valid name", "coder1", "coder1", "coder1", "coder1", false},
        {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
        {"shared only", std::nullopt, "coder1", std::nullopt, std::nullopt, true},
        {"rejected stored name", "-bad", "-bad", std::nullopt, std::nullopt, true},
        {"parsed form differs", " @coder1 ", " @coder1 ", "coder1", "coder1", true},
        {"shared missing", "Sample-User", std::nullopt, "Sample-User", "Sample-User", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standard_->remove(kTokensProfileUsernameKey);
        shared_->remove(kTokensProfileUsernameKey);
        if (c.standard) standard_->setString(kTokensProfileUsernameKey, *c.standard);
        if (c.shared) shared_->setString(kTokensProfileUsernameKey, *c.shared);
        // Lets reloads from earlier work arrive before the list is cleared, or they would count
        // for this case.
        written();
        reloads_.clear();
        auto store = makeStore();
        EXPECT_EQ(store->username(), c.username);
        EXPECT_FALSE(store->profile());
        EXPECT_EQ(sharedName(), c.sharedAfter);
        EXPECT_EQ(standardName(), c.standard);  // a rejected name stays where it was
        EXPECT_EQ(reloads(), c.reloads ? std::vector<std::string>{"tokensToday"} : std::vector<std::string>{});
    }
}

// The cache is read on the background writer; a refresh asked for meanwhile waits for it and
// loads only when the cache held nothing.
TEST_F(TokensProfileStoreTest, RefreshDuringTheCacheReadLoadsOnlyWithoutACachedProfile) {
    for (const bool withCache : {true, false}) {
        SCOPED_TRACE(withCache ? "cached" : "not cached");
        standard_->setString(kTokensProfileUsernameKey, "coder1");
        shared_->setString(kTokensProfileUsernameKey, "coder1");
        // The first pass leaves a file behind, which would turn the second into a cached start.
        std::filesystem::remove(*cacheDirectory_ / "coder1.json");
        if (withCache) TokensProfile::writeCache(profileNamed("coder1"), "coder1", cacheDirectory_);
        const auto callsBefore = loader_.names().size();
        TokensProfileStore store(standard_, cacheDirectory_, shared_, queue_, loader_.loader(),
                                 [this](const std::string& kind) { reloads_.push_back(kind); });
        // The read's result arrives through queue_, which is not drained yet, so this refresh is
        // sure to come first.
        store.refresh();
        EXPECT_EQ(loader_.names().size(), callsBefore) << "nothing is loaded before the cache was read";
        written();
        queue_.drain();
        if (withCache) {
            EXPECT_EQ(*store.profile(), profileNamed("coder1"));
            EXPECT_FALSE(store.isLoading());
            EXPECT_EQ(loader_.names().size(), callsBefore);
        } else {
            EXPECT_FALSE(store.profile());
            EXPECT_TRUE(store.isLoading());
            ASSERT_TRUE(loader_.waitForCalls(callsBefore + 1));
            loader_.succeed(callsBefore, profileNamed("coder1"));
            settle(store);
            EXPECT_EQ(*store.profile(), profileNamed("coder1"));
        }
    }
}

// --- loading ---

TEST_F(TokensProfileStoreTest, SuccessfulLoadPublishesInOrderAndPersists) {
    auto store = makeStore();
    store->link("@coder1");
    ASSERT_TRUE(loader_.waitForCalls(1));
    EXPECT_EQ(loader_.names(), std::vector<std::string>{"coder1"});
    EXPECT_EQ(loader_.periods(), std::vector<TokensProfilePeriod>{TokensProfilePeriod::all});
    EXPECT_TRUE(store->isLoading());
    EXPECT_FALSE(store->username());  // only a successful load links the name

    loader_.succeed(0, profileNamed("coder1"));
    settle(*store);
    // The first two mark the start. The profile is announced before the name, and the end of
    // loading last, so a listener hearing that loading ended finds both in place.
    EXPECT_EQ(published_, (std::vector<Property>{Property::generation, Property::isLoading, Property::profile,
                                                 Property::username, Property::isLoading}));
    EXPECT_EQ(store->username(), "coder1");
    EXPECT_EQ(standardName(), "coder1");
    EXPECT_EQ(sharedName(), "coder1");
    EXPECT_EQ(reloads(), std::vector<std::string>{"tokensToday"});
    EXPECT_EQ(cached("coder1"), profileNamed("coder1"));

    // An unchanged reload publishes only the loading state.
    published_.clear();
    store->load("coder1");
    ASSERT_TRUE(loader_.waitForCalls(2));
    loader_.succeed(1, profileNamed("coder1"));
    settle(*store);
    EXPECT_EQ(published_, (std::vector<Property>{Property::generation, Property::isLoading, Property::isLoading}));
    EXPECT_EQ(reloads().size(), 2u);  // every successful load asks the widget to reload
}

TEST_F(TokensProfileStoreTest, FailedLoadKeepsTheLinkAndShowsTheError) {
    TokensProfile::writeCache(profileNamed("coder1"), "coder1", cacheDirectory_);
    standard_->setString(kTokensProfileUsernameKey, "coder1");
    shared_->setString(kTokensProfileUsernameKey, "coder1");
    auto store = makeStore();

    // Asks for another name while "coder1" is linked; the failure must leave the link, profile and
    // cache file of "coder1" as they were.
    store->link("newname");
    ASSERT_TRUE(loader_.waitForCalls(1));
    loader_.fail(0, TokensProfileError(ErrorCase::notFound));
    settle(*store);
    EXPECT_EQ(published_,
              (std::vector<Property>{Property::generation, Property::isLoading, Property::error, Property::isLoading}));
    EXPECT_EQ(store->error(), TokensProfileError(ErrorCase::notFound));
    EXPECT_EQ(store->username(), "coder1");
    EXPECT_EQ(*store->profile(), profileNamed("coder1"));
    EXPECT_TRUE(fs::exists(cacheFileOf("coder1")));
    EXPECT_FALSE(fs::exists(cacheFileOf("newname")));
    EXPECT_EQ(standardName(), "coder1");

    // The next load clears the error first.
    published_.clear();
    store->load("coder1");
    ASSERT_TRUE(loader_.waitForCalls(2));
    EXPECT_EQ(published_, (std::vector<Property>{Property::generation, Property::isLoading, Property::error}));
    EXPECT_FALSE(store->error());
    loader_.succeed(1, profileNamed("coder1", 5));
    settle(*store);
    EXPECT_EQ(store->profile()->stats.totalTokens, 5);
}

TEST_F(TokensProfileStoreTest, FailureKindsAndCancellation) {
    auto store = makeStore();
    store->load("coder1");
    ASSERT_TRUE(loader_.waitForCalls(1));
    // An exception of a type the store does not know is shown as unavailable; a
    // TokensProfileError, as in the next step, keeps its own kind.
    loader_.fail(0, std::runtime_error("disk on fire"));
    settle(*store);
    EXPECT_EQ(store->error(), TokensProfileError(ErrorCase::unavailable));

    store->load("coder1");
    ASSERT_TRUE(loader_.waitForCalls(2));
    loader_.fail(1, TokensProfileError(ErrorCase::ambiguous));
    settle(*store);
    EXPECT_EQ(store->error(), TokensProfileError(ErrorCase::ambiguous));

    store->load("coder1");
    ASSERT_TRUE(loader_.waitForCalls(3));
    // A cancelled load ends without an error, and the one from the previous load was cleared when
    // this one started.
    loader_.fail(2, CancelledError());
    settle(*store);
    EXPECT_FALSE(store->error());
    EXPECT_FALSE(store->isLoading());
    EXPECT_FALSE(store->username());
}

TEST_F(TokensProfileStoreTest, InvalidInputOnlySetsTheError) {
    standard_->setString(kTokensProfileUsernameKey, "coder1");
    TokensProfile::writeCache(profileNamed("coder1"), "coder1", cacheDirectory_);
    auto store = makeStore();
    for (const char* input : {"", "coder 1", "https://example.invalid/coder1"}) {
        SCOPED_TRACE(input);
        published_.clear();
        store->link(input);
        EXPECT_EQ(store->error(), TokensProfileError(ErrorCase::invalidUsername));
        // Still 0: the input was refused before a load began, so the error is set beside the old
        // state.
        EXPECT_EQ(store->generation(), 0u);
        EXPECT_EQ(store->username(), "coder1");
        EXPECT_TRUE(store->profile());
    }
    EXPECT_TRUE(loader_.names().empty());
}

TEST_F(TokensProfileStoreTest, RefreshLoadsARestoredNameWithoutCache) {
    standard_->setString(kTokensProfileUsernameKey, "coder1");
    auto store = makeStore();
    store->refresh();
    ASSERT_TRUE(loader_.waitForCalls(1));
    EXPECT_EQ(loader_.names(), std::vector<std::string>{"coder1"});
    loader_.succeed(0, profileNamed("coder1"));
    settle(*store);

    // The second store finds the name and the cache saved by the first. After unlink there is no
    // name, so refresh has nothing to ask for and the call count stays at 1.
    auto unlinked = makeStore();
    unlinked->unlink();
    unlinked->refresh();
    EXPECT_EQ(loader_.names().size(), 1u);
}

TEST_F(TokensProfileStoreTest, CanonicalNameReplacesTheStoredSpelling) {
    standard_->setString(kTokensProfileUsernameKey, "Sample-User");
    shared_->setString(kTokensProfileUsernameKey, "Sample-User");
    TokensProfile::writeCache(profileNamed("Sample-User"), "Sample-User", cacheDirectory_);
    auto store = makeStore();
    ASSERT_TRUE(store->profile());  // read from sample-user.json
    store->load("Sample-User");
    ASSERT_TRUE(loader_.waitForCalls(1));
    // Only the letter case changes, so the old and the new name share one file. Dropping the old
    // name's file here would delete the profile just saved; the check of the cache below guards
    // that.
    loader_.succeed(0, profileNamed("sample-user"));
    settle(*store);
    EXPECT_EQ(store->username(), "sample-user");
    EXPECT_EQ(standardName(), "sample-user");
    EXPECT_EQ(sharedName(), "sample-user");
    EXPECT_EQ(cached("sample-user"), profileNamed("sample-user"));

    // A different canonical name drops the old file.
    store->load("sample-user");
    ASSERT_TRUE(loader_.waitForCalls(2));
    loader_.succeed(1, profileNamed("renamed-user"));
    settle(*store);
    EXPECT_EQ(store->username(), "renamed-user");
    EXPECT_FALSE(fs::exists(cacheFileOf("sample-user")));
    EXPECT_TRUE(fs::exists(cacheFileOf("renamed-user")));
}

// The service's own spelling is adopted only when it is a valid name: anything else would become
// a file name, a stored preference and part of the next request's address.
TEST_F(TokensProfileStoreTest, RejectedServiceNamesAreNeverAdopted) {
    const std::string hostile[] = {"../../etc/x", "a/b",      std::string("x\0y", 3), "a%2F..", "?", "a b", "", " ",
                                   "-lead",       "name.json"};
    auto store = makeStore();
    std::size_t call = 0;
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        store->link("coder1");
        ASSERT_TRUE(loader_.waitForCalls(call + 1));
        loader_.succeed(call++, profileNamed(name));
        settle(*store);
        EXPECT_EQ(store->username(), "coder1");
        EXPECT_EQ(store->profile()->user.username, name);  // the profile itself is shown as sent
        EXPECT_EQ(standardName(), "coder1");
        EXPECT_EQ(sharedName(), "coder1");
        // The file goes by the requested name, while its content keeps what the service sent.
        EXPECT_EQ(cached("coder1")->user.username, name);
    }
    std::vector<std::string> files;
    // Searches the whole container, subfolders included, because a name such as "a/b" would put
    // its file one level deeper.
    for (const auto& entry : fs::recursive_directory_iterator(*Container::appGroupFolder())) {
        if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{cacheFileOf("coder1").string()});
    // The next load asks for the kept name.
    store->refresh();
    store->load(*store->username());
    ASSERT_TRUE(loader_.waitForCalls(call + 1));
    EXPECT_EQ(loader_.names().back(), "coder1");
    loader_.succeed(call, profileNamed("coder1"));
    settle(*store);
}

TEST_F(TokensProfileStoreTest, DirectLoadOfAnInvalidNameRequestsNothing) {
    auto store = makeStore();
    // load checks the name itself and does not rely on link having done so.
    store->load("../../etc/x");
    EXPECT_EQ(store->error(), TokensProfileError(ErrorCase::invalidUsername));
    EXPECT_FALSE(store->isLoading());
    EXPECT_TRUE(loader_.names().empty());
}

// --- overlapping operations ---

TEST_F(TokensProfileStoreTest, OnlyTheLatestLoadApplies) {
    auto store = makeStore();
    store->load("first");
    ASSERT_TRUE(loader_.waitForCalls(1));  // calls are numbered in arrival order
    store->load("second");
    ASSERT_TRUE(loader_.waitForCalls(2));
    EXPECT_EQ(store->generation(), 2u);

    loader_.succeed(1, profileNamed("second"));
    ASSERT_TRUE(queue_.drainUntil([&] { return store->username() == "second"; }, kHangGuardSeconds));
    EXPECT_FALSE(store->isLoading());

    // The first completes last and is dropped: no state, no preference, no file.
    published_.clear();
    // The writes of the second load must be done before the list is cleared, so that a reload seen
    // later can only come from the first.
    written();
    reloads_.clear();
    loader_.succeed(0, profileNamed("first"));
    // A dropped outcome changes nothing that could be waited for, so this waits until the worker
    // has posted it and then runs it. A plain drain could come too early and pass without testing
    // anything.
    queue_.drainWhenPosted(kHangGuardSeconds);
    EXPECT_TRUE(published_.empty());
    EXPECT_EQ(store->username(), "second");
    EXPECT_EQ(standardName(), "second");
    EXPECT_FALSE(fs::exists(cacheFileOf("first")));
    EXPECT_TRUE(reloads().empty());
}

TEST_F(TokensProfileStoreTest, LoadingEndsOnlyWithTheLatestLoad) {
    auto store = makeStore();
    store->load("first");
    ASSERT_TRUE(loader_.waitForCalls(1));  // calls are numbered in arrival order
    store->load("second");
    ASSERT_TRUE(loader_.waitForCalls(2));
    // The overtaken load fails while the second still runs; its error and its end must both be
    // ignored.
    loader_.fail(0, TokensProfileError(ErrorCase::notFound));
    queue_.drainWhenPosted(kHangGuardSeconds);
    EXPECT_TRUE(store->isLoading());
    EXPECT_FALSE(store->error());
    loader_.succeed(1, profileNamed("second"));
    settle(*store);
    EXPECT_EQ(store->username(), "second");
}

TEST_F(TokensProfileStoreTest, UnlinkDuringALoadWins) {
    standard_->setString(kTokensProfileUsernameKey, "coder1");
    TokensProfile::writeCache(profileNamed("coder1"), "coder1", cacheDirectory_);
    auto store = makeStore();
    store->load("coder1");
    ASSERT_TRUE(loader_.waitForCalls(1));

    published_.clear();
    written();
    reloads_.clear();
    store->unlink();
    // The generation goes first: it makes the running load out of date before the name and profile
    // are cleared.
    EXPECT_EQ(published_, (std::vector<Property>{Property::generation, Property::username, Property::profile,
                                                 Property::isLoading}));
    EXPECT_FALSE(store->username());
    EXPECT_FALSE(fs::exists(cacheFileOf("coder1")));
    EXPECT_FALSE(standardName());
    EXPECT_FALSE(sharedName());
    EXPECT_EQ(reloads(), std::vector<std::string>{"tokensToday"});

    published_.clear();
    // The answer arrives after the unlink. Applied, it would link the name again and bring the
    // file back.
    loader_.succeed(0, profileNamed("coder1"));
    queue_.drainWhenPosted(kHangGuardSeconds);
    EXPECT_TRUE(published_.empty());
    EXPECT_FALSE(store->profile());
    EXPECT_FALSE(fs::exists(cacheFileOf("coder1")));
    EXPECT_FALSE(standardName());
    EXPECT_FALSE(sharedName());
}

TEST_F(TokensProfileStoreTest, DestroyingTheStoreDropsLoadsUnderWay) {
    auto store = makeStore();
    store->load("coder1");
    ASSERT_TRUE(loader_.waitForCalls(1));
    store.reset();  // stops and joins the worker; its outcome stays unapplied
    queue_.drain();
    EXPECT_FALSE(standardName());
}

TEST_F(TokensProfileStoreTest, LoadCompletionRunsOnceItsOutcomeWasAppliedOrDiscarded) {
    auto store = makeStore();
    std::vector<std::string> finished;
    // Each completion sees the state its outcome left behind.
    const auto note = [&](const char* name) {
        return [&finished, &store, name] {
            finished.push_back(std::string(name) + (store->username() ? "@" + *store->username() : ""));
        };
    };

    store->load("../x", note("invalid"));  // nothing to wait for
    EXPECT_EQ(finished, std::vector<std::string>{"invalid"});

    store->load("first", note("first"));
    ASSERT_TRUE(loader_.waitForCalls(1));
    store->load("second", note("second"));
    ASSERT_TRUE(loader_.waitForCalls(2));
    loader_.succeed(1, profileNamed("second"));
    ASSERT_TRUE(queue_.drainUntil([&] { return finished.size() == 2; }, kHangGuardSeconds));
    EXPECT_EQ(finished.back(), "second@second");  // after the outcome was applied

    loader_.fail(0, TokensProfileError(ErrorCase::notFound));  // overtaken: discarded, still reported
    ASSERT_TRUE(queue_.drainUntil([&] { return finished.size() == 3; }, kHangGuardSeconds));
    // The first load reports late and sees the name the second one linked.
    EXPECT_EQ(finished.back(), "first@second");
    EXPECT_FALSE(store->error());

    store->load("third", note("third"));
    ASSERT_TRUE(loader_.waitForCalls(3));
    store.reset();  // a store that is gone reports nothing
    queue_.drain();
    EXPECT_EQ(finished.size(), 3u);
}

// --- without container or shared suite, and the demo store ---

TEST_F(TokensProfileStoreTest, WorksInMemoryWithoutContainerOrSharedSuite) {
    // No folder and no shared suite are passed, so nothing can be cached or shared, and with
    // nothing shared the widget is not asked to reload. The standard suite still keeps the name.
    TokensProfileStore store(standard_, std::nullopt, nullptr, queue_, loader_.loader(),
                             [this](const std::string& kind) { reloads_.push_back(kind); });
    store.link("coder1");
    ASSERT_TRUE(loader_.waitForCalls(1));
    loader_.succeed(0, profileNamed("coder1"));
    settle(store);
    EXPECT_EQ(store.username(), "coder1");
    EXPECT_EQ(standardName(), "coder1");
    EXPECT_FALSE(sharedName());
    EXPECT_TRUE(reloads().empty());
    EXPECT_FALSE(fs::exists(*cacheDirectory_));
}

TEST_F(TokensProfileStoreTest, DemoStoreNeverPersists) {
    standard_->setString(kTokensProfileUsernameKey, "coder1");
    // The demo days end on the clock's day, 10 March 2025.
    testing::FakeClock clock(Date::fromUnix(1741608000));
    auto demo = TokensProfileStore::makeDemo(standard_, queue_, clock);
    EXPECT_TRUE(demo->isDemo());
    EXPECT_EQ(demo->username(), "tallimo-demo");
    EXPECT_FALSE(demo->profile());

    // Unlinking has no effect on the demo store: even the generation stays at 0.
    demo->unlink();
    EXPECT_EQ(demo->generation(), 0u);
    EXPECT_EQ(standardName(), "coder1");

    demo->refresh();
    settle(*demo);
    ASSERT_TRUE(demo->profile());
    EXPECT_TRUE(demo->profile()->isDemo);
    EXPECT_EQ(demo->profile()->contributions.back().date, "2025-03-10");
    EXPECT_EQ(demo->username(), "tallimo-demo");
    EXPECT_EQ(standardName(), "coder1");
    EXPECT_FALSE(sharedName());
    EXPECT_FALSE(fs::exists(*cacheDirectory_));
}

// The default widget reload reaches the container's request folder.
TEST_F(TokensProfileStoreTest, DefaultReloadWritesTheWidgetRequest) {
    // A shared name without a standard one is out of step, so building the store removes it and
    // asks for a reload. No callback is passed below, so the default one writes the request file.
    shared_->setString(kTokensProfileUsernameKey, "coder1");
    TokensProfileStore store(standard_, cacheDirectory_, shared_, queue_, loader_.loader());
    EXPECT_FALSE(sharedName());
    EXPECT_TRUE(fs::exists(*Container::appGroupFolder() / "widget-reload" / "tokensToday"));
}

// End to end through the leaderboard client and the fake service.
TEST_F(TokensProfileStoreTest, LinksThroughTheLeaderboardClient) {
    testing::FakeUrlLoader service;
    service.route(*TokensProfile::apiURL("coder1", TokensProfilePeriod::all),
                  testing::FakeUrlLoader::json(200, R"({"user":{"username":"Coder1"},"stats":{"totalTokens":"42"}})"));
    // The loader refers to service, which is declared first and so outlives the store.
    TokensProfileStore store(
        standard_, cacheDirectory_, shared_, queue_,
        [&service](const std::string& name, TokensProfilePeriod period, std::stop_token stop) {
            return TokensProfile::fetch(name, period, service, stop);
        },
        [](const std::string&) {});
    store.link("https://github.com/coder1");
    ASSERT_TRUE(queue_.drainUntil([&] { return store.profile() != nullptr; }, kHangGuardSeconds));
    // The service's spelling is adopted because it is valid, while the file name below stays in
    // lower case.
    EXPECT_EQ(store.username(), "Coder1");
    EXPECT_EQ(store.profile()->stats.totalTokens, 42);
    EXPECT_TRUE(fs::exists(cacheFileOf("coder1")));

    store.link("nobody");
    ASSERT_TRUE(queue_.drainUntil([&] { return store.error().has_value(); }, kHangGuardSeconds));
    EXPECT_EQ(store.error(), TokensProfileError(ErrorCase::unavailable));  // no route: transport failure
    EXPECT_EQ(store.username(), "Coder1");
}

}  // namespace
}  // namespace tallimo
