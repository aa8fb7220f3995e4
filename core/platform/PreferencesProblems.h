#pragma once
// What went wrong opening the application's own preferences suites (PreferencesSuite::standard()
// and shared()), kept for the window to show: the reason is otherwise only in the log. And what
// went wrong storing a change, which PreferencesSuite::storeFailed announces.
#include <optional>
#include <string>
#include <vector>

namespace tallimo {

struct PreferencesProblem {
    /// The database file.
    std::string file;
    /// Where a damaged file was kept; a fresh, empty suite took its place.
    std::optional<std::string> damagedCopy;
    /// Why the file cannot be used at all (read-only, full disk, ...): nothing is stored meanwhile.
    std::optional<std::string> failure;
};

/// A change that could not be stored: nothing of it is stored, and the suite takes the next write.
struct PreferencesStoreFailure {
    /// `locked`: another program held the file past the wait for it (or the quit stopped the wait).
    enum class Kind { diskFull, readOnly, locked, other };
    Kind kind = Kind::other;
    /// SQLite's words, for the log.
    std::string detail;
    bool operator==(const PreferencesStoreFailure&) const = default;
};

/// The sentence shown to the user for `failure`, localised.
std::string storeFailureMessage(const PreferencesStoreFailure& failure);

/// The problems met so far in this process: a damaged file kept aside stays listed; a failure goes
/// once the file opens. Cleared by PreferencesSuite::resetForTesting().
std::vector<PreferencesProblem> preferencesProblems();

}  // namespace tallimo
