/*
 * Moves usage snapshots in and out of a preferences suite, one key per field, each key being the
 * prefix followed by a fixed name. Reading ends in loadUsageSnapshot, and the service and
 * connection variants only choose which prefix to try; the weekly percentage doubles as the sign
 * that a snapshot exists at all. Writing passes through KeyWriter inside one transaction, where an
 * absent value removes its key so that nothing of an older reading survives beside newer figures.
 * A field added to the load must be added to the store as well.
 */
#include "widget/timeline/UsageSnapshot.h"

#include <cmath>
#include <exception>

#include "core/platform/Clock.h"
#include "core/platform/Localization.h"
#include "core/platform/Preferences.h"
#include "core/platform/Text.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "core/services/snapshots/WidgetSnapshotKeys.h"

namespace tallimo {

namespace {

namespace keys = widgetkeys;

std::optional<Date> dateOf(const PreferencesSuite& suite, const std::string& key) {
    auto seconds = suite.real(key);
    if (!seconds) return std::nullopt;
    return Date::fromUnix(*seconds);
}

// Accepts a whole number that was stored as a real: 18000.0 reads as 18000, while 18000.5,
// infinity and NaN read as absent. The 9.0e15 limit lies just under 2^53, up to which a double
// holds every integer exactly, and it keeps the cast within the range of the 64-bit type.
std::optional<std::int64_t> wholeNumberOf(const PreferencesSuite& suite, const std::string& key) {
    if (auto integer = suite.integer(key)) return integer;
    auto real = suite.real(key);
    if (!real || !std::isfinite(*real) || std::floor(*real) != *real || std::fabs(*real) > 9.0e15) return std::nullopt;
    return static_cast<std::int64_t>(*real);
}

template <typename Record>
std::optional<Record> recordOf(const PreferencesSuite& suite, const std::string& key) {
    auto bytes = suite.data(key);
    if (!bytes) return std::nullopt;
    return Record::decoded(*bytes);
}

// A record that fails to encode becomes absent, so storing it removes its key and the rest of the
// snapshot is still written.
template <typename Record>
std::optional<std::string> encodedOf(const std::optional<Record>& record) {
    if (!record) return std::nullopt;
    try {
        return record->encoded();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Thrown inside the transaction when one write is refused, so no half of a reading lands.
struct WriteRefused {};

// Writes or removes single keys under one prefix, throwing WriteRefused at the first refusal so
// that the enclosing transaction is abandoned. It holds references to the suite and the prefix, so
// it must not outlive either.
class KeyWriter {
public:
    KeyWriter(PreferencesSuite& suite, const std::string& prefix) : suite_(suite), prefix_(prefix) {}
    void real(const char* name, std::optional<double> value) {
        // A refused removal counts as a failure too: ignoring it would leave an old value among
        // the new ones.
        check(value ? suite_.setReal(prefix_ + name, *value) : suite_.remove(prefix_ + name));
    }
    void date(const char* name, std::optional<Date> value) {
        real(name, value ? std::optional<double>(value->unixSeconds()) : std::nullopt);
    }
    void integer(const char* name, std::optional<std::int64_t> value) {
        check(value ? suite_.setInteger(prefix_ + name, *value) : suite_.remove(prefix_ + name));
    }
    void data(const char* name, const std::optional<std::string>& bytes) {
        check(bytes ? suite_.setData(prefix_ + name, *bytes) : suite_.remove(prefix_ + name));
    }
    // Static so that writes made outside this class, such as the credit list, can join the same
    // all-or-nothing rule.
    static void check(bool written) {
        if (!written) throw WriteRefused{};
    }

private:
    PreferencesSuite& suite_;
    const std::string& prefix_;
};

}  // namespace

const UsageSnapshot& UsageSnapshot::empty() {
    static const UsageSnapshot snapshot;
    return snapshot;
}

UsageSnapshot UsageSnapshot::makeSample(Date now) {
    UsageSnapshot snapshot;
    snapshot.usedPercent = 38;
    snapshot.sessionUsedPercent = 64;
    snapshot.apiUsedPercent = 22;
    snapshot.fableUsedPercent = 46;
    snapshot.resetCredits = 2;
    // Three calendar days in the local time zone, so the clock time is kept across a clock change;
    // the nearer reset is a plain three hours and the update lies 8 minutes back.
    snapshot.resetAt = addingDays(now, 3, currentTimeZone());
    snapshot.nearestResetAt = now.adding(3 * 3600);
    snapshot.updatedAt = now.adding(-480);
    return snapshot;
}

const UsageSnapshot& UsageSnapshot::sample() {
    static const UsageSnapshot snapshot = makeSample(SystemClock::shared().now());
    return snapshot;
}

std::optional<std::string> UsageSnapshot::fableRemainingNote(const std::string& locale) const {
    const auto remaining = shownPercentFigure(UsageDisplayPreference::remaining, fableUsedPercent);
    if (!remaining) return std::nullopt;
    // One language for the whole note: the percent follows the words ("Fable 63% LEFT").
    constexpr const char* kNote = "Fable %@ LEFT";
    // The figure is on a scale of 0 to 100 and the formatter is given a fraction: 46 used leaves
    // 54, passed on as 0.54.
    const std::string percent = formatPercent(*remaining / 100, 0, textLocale(kNote, locale));
    return localizedFormat(kNote, {percent}, locale);
}

std::optional<UsageSnapshot> loadUsageSnapshot(const PreferencesSuite* suite, const std::string& prefix, Date now) {
    if (!suite) return std::nullopt;
    const auto key = [&](const char* name) { return prefix + name; };
    // Asks only whether something is stored. A value that cannot be read as a number still passes,
    // and the used share then falls back to 0 below.
    if (!suite->value(key(keys::weeklyUsedPercent))) return std::nullopt;
    UsageSnapshot snapshot;
    snapshot.usedPercent = suite->real(key(keys::weeklyUsedPercent)).value_or(0);
    snapshot.sessionUsedPercent = suite->real(key(keys::sessionUsedPercent));
    snapshot.apiUsedPercent = suite->real(key(keys::apiUsedPercent));
    snapshot.fableUsedPercent = suite->real(key(keys::fableUsedPercent));
    snapshot.botUsedPercent = suite->real(key(keys::botUsedPercent));
    snapshot.shortWindowSeconds = wholeNumberOf(*suite, key(keys::shortWindowSeconds));
    snapshot.primaryWindowSeconds = wholeNumberOf(*suite, key(keys::primaryWindowSeconds));
    snapshot.botResetAt = dateOf(*suite, key(keys::botResetAt));
    snapshot.resetAt = dateOf(*suite, key(keys::weeklyResetAt));
    snapshot.nearestResetAt = dateOf(*suite, key(keys::nearestResetAt));
    snapshot.updatedAt = dateOf(*suite, key(keys::usageUpdatedAt));
    // The count is taken from the filtered list so the two cannot disagree: three stored credits
    // with one expired at `now` give a list of two and a count of 2. A stored but empty list gives
    // 0, whatever the separate count says.
    if (auto credits = WidgetResetCredit::loadStored(*suite, prefix)) {
        snapshot.availableResetCredits = WidgetResetCredit::unexpired(*credits, now);
        snapshot.resetCredits = static_cast<std::int64_t>(snapshot.availableResetCredits->size());
    } else {
        snapshot.resetCredits = suite->integer(key(keys::resetCreditCount)).value_or(0);
    }
    snapshot.openCodeGoUsage = recordOf<OpenCodeGoUsage>(*suite, key(keys::openCodeGoUsage));
    snapshot.commandCodeUsage = recordOf<CommandCodeUsage>(*suite, key(keys::commandCodeUsage));
    snapshot.antigravityUsage = recordOf<AntigravityUsage>(*suite, key(keys::antigravityUsage));
    snapshot.deepSeekBalance = recordOf<DeepSeekBalance>(*suite, key(keys::deepSeekBalance));
    snapshot.miniMaxUsage = recordOf<MiniMaxUsage>(*suite, key(keys::miniMaxUsage));
    snapshot.qoderUsage = recordOf<QoderUsage>(*suite, key(keys::qoderUsage));
    return snapshot;
}

std::optional<UsageSnapshot> loadProviderUsageSnapshot(const PreferencesSuite* suite, UsageProvider provider,
                                                       Date now) {
    return loadUsageSnapshot(suite, legacyKeyPrefix(provider), now);
}

// The connection's own prefix wins whenever it holds a snapshot; the two are not compared by age.
// The service's shared prefix is tried only for a connection marked as using the single-account
// credentials, and a service name that is not recognised ends in nothing.
std::optional<UsageSnapshot> loadConnectionReading(const PreferencesSuite* suite, const AccountConnectionRecord& record,
                                                   Date now) {
    if (auto own = loadUsageSnapshot(suite, record.credentialKeyPrefix(), now)) return own;
    if (record.usesLegacyCredentials) {
        if (auto provider = usageProviderFromRaw(record.providerRaw))
            return loadProviderUsageSnapshot(suite, *provider, now);
    }
    return std::nullopt;
}

// Absence is lost here: the result for a connection with no reading looks like one with 0 used.
// Callers that must tell them apart use loadConnectionReading.
UsageSnapshot loadConnectionUsageSnapshot(const PreferencesSuite* suite, const AccountConnectionRecord& record,
                                          Date now) {
    return loadConnectionReading(suite, record, now).value_or(UsageSnapshot::empty());
}

void storeUsageSnapshot(PreferencesSuite* suite, const UsageSnapshot& snapshot, const std::string& prefix) {
    if (!suite) return;
    // WriteRefused does not derive from std::exception, so it needs a handler of its own. Neither
    // kind reaches the caller, and the function returns nothing that would tell of a failed write.
    try {
        suite->transaction([&](PreferencesSuite& writing) {
            // The variable does not hide the namespace alias of the same name: before `::` the
            // compiler looks up only namespaces and types, so `keys.real(keys::...)` uses both.
            KeyWriter keys(writing, prefix);
            keys.real(keys::weeklyUsedPercent, snapshot.usedPercent);
            keys.real(keys::botUsedPercent, snapshot.botUsedPercent);
            keys.date(keys::botResetAt, snapshot.botResetAt);
            keys.integer(keys::shortWindowSeconds, snapshot.shortWindowSeconds);
            keys.integer(keys::primaryWindowSeconds, snapshot.primaryWindowSeconds);
            keys.data(keys::openCodeGoUsage, encodedOf(snapshot.openCodeGoUsage));
            keys.data(keys::commandCodeUsage, encodedOf(snapshot.commandCodeUsage));
            keys.data(keys::antigravityUsage, encodedOf(snapshot.antigravityUsage));
            keys.data(keys::deepSeekBalance, encodedOf(snapshot.deepSeekBalance));
            keys.data(keys::miniMaxUsage, encodedOf(snapshot.miniMaxUsage));
            keys.data(keys::qoderUsage, encodedOf(snapshot.qoderUsage));
            keys.real(keys::sessionUsedPercent, snapshot.sessionUsedPercent);
            keys.real(keys::apiUsedPercent, snapshot.apiUsedPercent);
            keys.real(keys::fableUsedPercent, snapshot.fableUsedPercent);
            keys.date(keys::weeklyResetAt, snapshot.resetAt);
            keys.date(keys::nearestResetAt, snapshot.nearestResetAt);
            keys.integer(keys::resetCreditCount, snapshot.resetCredits);
            // The credit list writes itself and reports success as a flag; passing it through
            // check makes a refusal undo the keys written above.
            KeyWriter::check(WidgetResetCredit::store(snapshot.availableResetCredits, writing, prefix));
            keys.date(keys::usageUpdatedAt, snapshot.updatedAt);
        });
    } catch (const WriteRefused&) {
        // Rolled back: the widget shows what it fetched, the keys keep the last whole reading.
    } catch (const std::exception&) {
    }
}

void storeProviderUsageSnapshot(PreferencesSuite* suite, const UsageSnapshot& snapshot, UsageProvider provider) {
    storeUsageSnapshot(suite, snapshot, legacyKeyPrefix(provider));
}

void recordFetchAttempt(PreferencesSuite* suite, UsageProvider provider, Date at,
                        const std::optional<std::string>& error) {
    if (!suite) return;
    const std::string prefix = legacyKeyPrefix(provider);
    // The attempt time has its own key, apart from usageUpdatedAt, so a failed attempt does not
    // make the stored reading look newer than it is.
    suite->setReal(prefix + keys::lastFetchAttemptAt, at.unixSeconds());
    if (error) {
        suite->setString(prefix + keys::lastFetchError, *error);
    } else {
        suite->remove(prefix + keys::lastFetchError);
    }
}

}  // namespace tallimo
