// The suites a process hands out (standard(), shared()) and those that write behind, which the quit
// asks what they owe.
#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/platform/Container.h"
#include "core/platform/PreferencesImpl.h"

namespace tallimo {

namespace {

constexpr const char* kStandardFileName = "standard.sqlite";
constexpr const char* kSharedFileName = "group.org.pelmark.tallimo.sqlite";

// Process-wide registry behind standard() and shared(), guarded by one mutex. byFile holds strong
// references, so a suite handed out once stays alive until closeAll or resetForTesting drops it,
// even when no caller keeps it.
struct SharedSuites {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<PreferencesSuite>> byFile;
    // Paths whose open failed. closeAll leaves them in place; only resetForTesting clears them.
    std::set<std::string> unopened;
    // Both filters are read only when the shared suite is opened, so they must be set before the
    // first shared(): a suite already in byFile keeps what it was opened with.
    PreferencesSuite::KeyFilter sharedIgnored;
    PreferencesSuite::KeyFilter sharedOnDemand;
    bool standardUnopenable = false;
    bool sharedUnopenable = false;
    // Holds at most one entry per file: cachedSuite looks for the file before adding one.
    std::vector<PreferencesProblem> problems;
};

SharedSuites& sharedSuites() {
    static SharedSuites suites;
    return suites;
}

// Returns the one suite for a file, opening it on first use. The lock is held across the open, so
// two threads asking at once get the same object instead of two on one file; the price is that a
// slow open also holds up callers wanting the other suite.
std::shared_ptr<PreferencesSuite> cachedSuite(const std::optional<std::filesystem::path>& folder, const char* name,
                                              bool SharedSuites::*unopenable) {
    auto& suites = sharedSuites();
    std::lock_guard lock(suites.mutex);
    // Tested before the cache, so a simulated failure withholds even a suite that is already open.
    // A missing folder gives null too but is not remembered, so a later call may still succeed.
    if (suites.*unopenable || !folder) return nullptr;
    const auto file = (*folder / name).string();
    if (auto found = suites.byFile.find(file); found != suites.byFile.end()) return found->second;
    // Decided once: a file that could not be opened stays so for this process (the window says to
    // start Tallimo again once it is usable), rather than being tried again by whoever asks next,
    // the GUI thread among them, while the stores made at start hold no suite.
    if (suites.unopened.contains(file)) return nullptr;
    // The member pointer also tells which suite is wanted; the standard one gets empty filters.
    const bool shared = unopenable == &SharedSuites::sharedUnopenable;
    auto suite = PreferencesSuite::open(file, shared ? suites.sharedIgnored : PreferencesSuite::KeyFilter(),
                                        shared ? suites.sharedOnDemand : PreferencesSuite::KeyFilter());
    // Read right after the open and under the same lock, so no other cachedSuite call can open a
    // file in between.
    const PreferencesProblem problem = preferences_detail::lastOpenProblem();
    if (suite) suites.byFile.emplace(file, suite);
    if (!suite) suites.unopened.insert(file);
    auto known = std::find_if(suites.problems.begin(), suites.problems.end(),
                              [&](const PreferencesProblem& each) { return each.file == file; });
    if (known == suites.problems.end() && (problem.damagedCopy || problem.failure)) {
        suites.problems.push_back(problem);
    } else if (known != suites.problems.end()) {
        // A file can be opened again after closeAll. An earlier damagedCopy survives a reopening
        // that reports none, while failure always takes the latest result; the entry goes once
        // neither is set.
        if (problem.damagedCopy) known->damagedCopy = problem.damagedCopy;
        known->failure = problem.failure;
        if (!known->damagedCopy && !known->failure) suites.problems.erase(known);
    }
    return suite;
}

// The suites that write behind, for the quit: what they owe is tried once more and counted.
std::mutex behindMutex;
// Weak references, so being listed keeps no suite alive. Callers hold behindMutex while they use
// the list.
std::vector<std::weak_ptr<PreferencesSuite>>& suitesWritingBehind() {
    static auto* suites = new std::vector<std::weak_ptr<PreferencesSuite>>;  // never destroyed: used at exit
    return *suites;
}

// Takes strong references under the lock and returns them, so callers can do slow work on each
// suite without holding behindMutex and without the suite going away midway.
std::vector<std::shared_ptr<PreferencesSuite>> writingBehind() {
    std::vector<std::shared_ptr<PreferencesSuite>> suites;
    std::lock_guard lock(behindMutex);
    for (const auto& each : suitesWritingBehind()) {
        if (auto suite = each.lock()) suites.push_back(std::move(suite));
    }
    return suites;
}

}  // namespace

// Safe to call repeatedly for one suite: a second entry would make the quit count its changes
// twice. Expired entries are dropped here, which keeps the list from growing.
void preferences_detail::noteWritingBehind(const std::shared_ptr<PreferencesSuite>& suite) {
    std::lock_guard lock(behindMutex);
    auto& suites = suitesWritingBehind();
    std::erase_if(suites, [](const std::weak_ptr<PreferencesSuite>& each) { return each.expired(); });
    for (const auto& each : suites) {
        if (each.lock() == suite) return;
    }
    suites.push_back(suite);
}

std::shared_ptr<PreferencesSuite> PreferencesSuite::standard() {
    return cachedSuite(Container::configFolder(), kStandardFileName, &SharedSuites::standardUnopenable);
}

std::shared_ptr<PreferencesSuite> PreferencesSuite::shared() {
    return cachedSuite(Container::appGroupFolder(), kSharedFileName, &SharedSuites::sharedUnopenable);
}

void PreferencesSuite::ignoreInShared(KeyFilter ignored) {
    auto& suites = sharedSuites();
    std::lock_guard lock(suites.mutex);
    suites.sharedIgnored = std::move(ignored);
}

void PreferencesSuite::readOnDemandInShared(KeyFilter onDemand) {
    auto& suites = sharedSuites();
    std::lock_guard lock(suites.mutex);
    suites.sharedOnDemand = std::move(onDemand);
}

void PreferencesSuite::simulateUnopenableForTesting(bool standardUnopenable, bool sharedUnopenable) {
    auto& suites = sharedSuites();
    std::lock_guard lock(suites.mutex);
    suites.standardUnopenable = standardUnopenable;
    suites.sharedUnopenable = sharedUnopenable;
}

std::vector<PreferencesProblem> preferencesProblems() {
    auto& suites = sharedSuites();
    std::lock_guard lock(suites.mutex);
    return suites.problems;
}

// Gives up the registry's references and waits up to `limit` for that to finish. A suite someone
// else still holds stays open, and true does not say otherwise. A later standard() or shared()
// opens the file anew.
bool PreferencesSuite::closeAll(std::chrono::milliseconds limit) {
    std::map<std::string, std::shared_ptr<PreferencesSuite>> released;
    {
        auto& suites = sharedSuites();
        std::lock_guard lock(suites.mutex);
        released.swap(suites.byFile);
    }
    if (released.empty()) return true;
    // On a thread of its own: a file system that does not answer holds that thread, not the caller.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    // The thread owns both the references and a share of the promise, so it can finish after this
    // call has timed out and returned.
    std::thread([released = std::move(released), closed]() mutable {
        // Cleared before the promise is set, so the waiter hears of it only after the suites'
        // destructors have run.
        released.clear();
        closed->set_value();
    }).detach();
    return done.wait_for(limit) == std::future_status::ready;
}

void PreferencesSuite::resetForTesting() {
    std::map<std::string, std::shared_ptr<PreferencesSuite>> released;
    {
        auto& suites = sharedSuites();
        std::lock_guard lock(suites.mutex);
        // Swapped out so that the flushes below run without the registry's lock. The two shared
        // filters are kept.
        released.swap(suites.byFile);
        suites.unopened.clear();
        suites.standardUnopenable = false;
        suites.sharedUnopenable = false;
        suites.problems.clear();
    }
    // Queued writes land before the files may go away.
    for (const auto& [file, suite] : released) suite->flush();
}

void PreferencesSuite::retryOwedEverywhere() {
    for (const auto& suite : writingBehind()) suite->retryOwed();
}

// Sums over the live suites; nullopt means that none owes anything. Suites owing 2 changes of 100
// bytes and 3 of 40 give 5 changes and 140 bytes.
std::optional<OwedPreferences> PreferencesSuite::owedEverywhere() {
    std::optional<OwedPreferences> all;
    for (const auto& suite : writingBehind()) {
        const auto owed = suite->owed();
        if (!owed) continue;
        if (!all) {
            all = owed;
        } else {
            all->changes += owed->changes;
            all->bytes += owed->bytes;
        }
    }
    return all;
}

std::size_t PreferencesSuite::unstoredEverywhere() {
    std::size_t changes = 0;
    for (const auto& suite : writingBehind()) changes += suite->impl_->queue->unstored();
    return changes;
}

}  // namespace tallimo
