/*
 * Copies one connection's usage snapshot into the preferences suite that the widget reads, and
 * keeps the app's refresh announcement there too. Both snapshot writers run writeKeys inside
 * inTransaction, where a KeyWriter sets or removes one prefixed key at a time. A refused write
 * throws WriteRefused out of the transaction body, and the caller gets false.
 * writeAppRefreshStarted takes the same route, and readAppRefreshSchedule reads back what it
 * announced.
 */
#include "core/fetch/WidgetSnapshotExport.h"

#include <cmath>
#include <exception>
#include <functional>

#include "core/platform/Preferences.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/providers/KeychainStore.h"

namespace tallimo {

namespace {

// Thrown inside the transaction when the suite refuses one write, so the keys written before it
// roll back instead of leaving the widget a mix of two snapshots.
struct WriteRefused {};

void require(bool written) {
    if (!written) throw WriteRefused{};
}

// A record the encoder cannot write counts as absent: its key is removed.
template <typename Record>
std::optional<std::string> encodedRecord(const std::optional<Record>& record) {
    if (!record) return std::nullopt;
    // Caught here and not in inTransaction, where one record that fails to encode would undo the
    // whole export.
    try {
        return record->encoded();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Each setter removes the key when its value is absent, so a number from an earlier snapshot
// doesn't linger beside newer ones. The name is appended to the prefix as it stands: "grok." and
// "botResetAt" give "grok.botResetAt", so the prefix must bring its own dot.
class KeyWriter {
public:
    KeyWriter(PreferencesSuite& suite, const std::string& prefix) : suite_(suite), prefix_(prefix) {}

    void real(const char* name, std::optional<double> value) {
        require(value ? suite_.setReal(prefix_ + name, *value) : suite_.remove(prefix_ + name));
    }
    void date(const char* name, std::optional<Date> value) {
        real(name, value ? std::optional<double>(value->unixSeconds()) : std::nullopt);
    }
    void integer(const char* name, std::optional<std::int64_t> value) {
        require(value ? suite_.setInteger(prefix_ + name, *value) : suite_.remove(prefix_ + name));
    }
    void data(const char* name, const std::optional<std::string>& bytes) {
        require(bytes ? suite_.setData(prefix_ + name, *bytes) : suite_.remove(prefix_ + name));
    }

private:
    PreferencesSuite& suite_;
    // A reference, so the string must outlive the writer. In writeKeys it is the caller's
    // argument, which lives until that call returns even when it is a temporary.
    const std::string& prefix_;
};

// Call it only inside inTransaction: it throws at the first refused write and relies on the
// transaction to undo the keys already written.
void writeKeys(PreferencesSuite& suite, const ConnectionUsageSnapshot& snapshot, const std::string& prefix,
               const std::optional<std::vector<WidgetResetCredit>>& resetCredits) {
    KeyWriter keys(suite, prefix);
    // The widget's headline is the snapshot's main percentage, whatever window it names.
    keys.real("weeklyUsedPercent", snapshot.usedPercent.value_or(0));
    keys.real("botUsedPercent", snapshot.botUsedPercent);
    keys.date("botResetAt", snapshot.botResetAt);
    keys.integer("shortWindowSeconds", snapshot.shortWindowSeconds);
    keys.integer("primaryWindowSeconds", snapshot.primaryWindowSeconds);
    keys.data("openCodeGoUsage", encodedRecord(snapshot.openCodeGoUsage));
    keys.data("commandCodeUsage", encodedRecord(snapshot.commandCodeUsage));
    keys.data("antigravityUsage", encodedRecord(snapshot.antigravityUsage));
    keys.data("deepSeekBalance", encodedRecord(snapshot.deepSeekBalance));
    keys.data("miniMaxUsage", encodedRecord(snapshot.miniMaxUsage));
    keys.data("qoderUsage", encodedRecord(snapshot.qoderUsage));
    keys.real("sessionUsedPercent", snapshot.sessionUsedPercent);
    keys.real("apiUsedPercent", snapshot.apiUsedPercent);
    keys.real("fableUsedPercent", snapshot.fableUsedPercent);
    keys.date("weeklyResetAt", snapshot.resetAt);
    keys.date("nearestResetAt", snapshot.nearestResetAt);
    // The snapshot's resetCredits is the count; the parameter of the same name is the list stored
    // on the next line. They are written independently.
    keys.integer("resetCreditCount", snapshot.resetCredits);
    require(WidgetResetCredit::store(resetCredits, suite, prefix));
    // Without an update time the widget keeps judging freshness by the previous one.
    if (snapshot.lastUpdated) keys.date("usageUpdatedAt", snapshot.lastUpdated);
}

// WriteRefused doesn't derive from std::exception, so it needs its own handler; without it a
// refused write would escape to the caller instead of returning false.
bool inTransaction(PreferencesSuite& suite, const std::function<void(PreferencesSuite&)>& body) {
    try {
        return suite.transaction(body);
    } catch (const WriteRefused&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string legacyWidgetKeyPrefix(const std::string& providerRaw) {
    // Codex was the first service: its values carry no prefix.
    return usageProviderFromRaw(providerRaw) == UsageProvider::codex ? std::string() : providerRaw + ".";
}

std::optional<std::vector<WidgetResetCredit>> widgetResetCredits(const ConnectionUsageSnapshot& snapshot,
                                                                 const std::string& providerRaw) {
    const auto provider = usageProviderFromRaw(providerRaw);
    // Nothing here means the service has no such list, while a codex or grok snapshot without
    // credits still yields an empty list.
    if (provider != UsageProvider::codex && provider != UsageProvider::grok) return std::nullopt;
    std::vector<WidgetResetCredit> credits;
    credits.reserve(snapshot.availableResetCredits.size());
    for (const auto& credit : snapshot.availableResetCredits) credits.push_back(WidgetResetCredit{credit.expiresAt});
    return credits;
}

bool writeWidgetSnapshot(PreferencesSuite& widgetDefaults, const ConnectionUsageSnapshot& snapshot,
                         const std::string& prefix, const std::optional<std::vector<WidgetResetCredit>>& resetCredits) {
    return inTransaction(widgetDefaults,
                         [&](PreferencesSuite& suite) { writeKeys(suite, snapshot, prefix, resetCredits); });
}

// A missing suite and a refused write both return false, so the result alone doesn't tell them
// apart.
bool exportWidgetSnapshot(PreferencesSuite* widgetDefaults, const ConnectionUsageSnapshot& snapshot,
                          const AccountConnectionRecord& connection) {
    bool written = false;
    if (widgetDefaults) {
        const auto resetCredits = widgetResetCredits(snapshot, connection.providerRaw);
        // Both copies in one transaction: a widget reading the legacy keys never sees them lag.
        written = inTransaction(*widgetDefaults, [&](PreferencesSuite& suite) {
            writeKeys(suite, snapshot, connection.credentialKeyPrefix(), resetCredits);
            // A legacy codex connection gets "weeklyUsedPercent" both under its own prefix and
            // bare. If either copy is refused, neither lands.
            if (connection.usesLegacyCredentials) {
                writeKeys(suite, snapshot, legacyWidgetKeyPrefix(connection.providerRaw), resetCredits);
            }
        });
    }
    return written;
}

bool writeAppRefreshStarted(PreferencesSuite& widgetDefaults, Date startedAt, std::optional<double> intervalSeconds) {
    return inTransaction(widgetDefaults, [&](PreferencesSuite& suite) {
        require(suite.setReal(kAppRefreshStartedAtKey, startedAt.unixSeconds()));
        // Without an interval the one announced earlier stays in place.
        if (intervalSeconds) require(suite.setReal(kAppRefreshIntervalKey, *intervalSeconds));
    });
}

// Removes only the start time, whose presence marks a refresh under way; the interval stays for
// the widget to read.
bool writeAppRefreshEnded(PreferencesSuite& widgetDefaults) { return widgetDefaults.remove(kAppRefreshStartedAtKey); }

AppRefreshSchedule readAppRefreshSchedule(const PreferencesSuite* widgetDefaults) {
    AppRefreshSchedule schedule;
    if (!widgetDefaults) return schedule;
    // A stored NaN or infinity counts as absent, so no Date is built from it and callers can do
    // arithmetic on the interval.
    const auto finite = [](std::optional<double> value) {
        return value && std::isfinite(*value) ? value : std::nullopt;
    };
    schedule.intervalSeconds = finite(widgetDefaults->real(kAppRefreshIntervalKey));
    if (const auto started = finite(widgetDefaults->real(kAppRefreshStartedAtKey))) {
        schedule.refreshStartedAt = Date::fromUnix(*started);
    }
    return schedule;
}

}  // namespace tallimo
