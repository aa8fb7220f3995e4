#pragma once
// The widget's usage record of one connection, and its reading and writing under a key prefix of
// the shared suite. The app exports the same keys after each of its refreshes; the widget writes
// back what it fetched itself, so every widget starts from the newest reading.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Date.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/providers/antigravity/AntigravityUsage.h"
#include "core/services/providers/commandcode/CommandCodeUsage.h"
#include "core/services/providers/deepseek/DeepSeekBalance.h"
#include "core/services/providers/minimax/MiniMaxUsage.h"
#include "core/services/providers/opencodego/OpenCodeGoUsage.h"
#include "core/services/providers/qoder/QoderUsage.h"
#include "core/services/snapshots/WidgetResetCredit.h"
#include "widget/timeline/WidgetVocabulary.h"

namespace tallimo {

class PreferencesSuite;

struct UsageSnapshot {
    double usedPercent = 0;
    std::optional<double> sessionUsedPercent;
    std::optional<std::int64_t> shortWindowSeconds;
    std::optional<std::int64_t> primaryWindowSeconds;
    std::optional<double> apiUsedPercent;
    std::optional<double> fableUsedPercent;
    std::optional<double> botUsedPercent;
    std::optional<Date> botResetAt;
    std::optional<Date> resetAt;
    std::optional<Date> nearestResetAt;
    std::int64_t resetCredits = 0;
    std::optional<std::vector<WidgetResetCredit>> availableResetCredits;
    std::optional<Date> updatedAt;
    std::optional<OpenCodeGoUsage> openCodeGoUsage;
    std::optional<CommandCodeUsage> commandCodeUsage;
    std::optional<AntigravityUsage> antigravityUsage;
    std::optional<DeepSeekBalance> deepSeekBalance;
    std::optional<MiniMaxUsage> miniMaxUsage;
    std::optional<QoderUsage> qoderUsage;

    /// Nothing stored: 0 used, no credits, every optional absent.
    static const UsageSnapshot& empty();
    /// What every item shows in demonstration mode; built once per process, so its dates stay put.
    static const UsageSnapshot& sample();
    /// The sample built at `now` (sample() is this at its first use).
    static UsageSnapshot makeSample(Date now);

    /// "Fable 54% LEFT" for 46 % used; nothing without a Fable share. The remaining share is never
    /// below 0.
    std::optional<std::string> fableRemainingNote(const std::string& locale) const;
};

/// Reads the snapshot under `prefix`: nothing when the suite is missing or nothing is stored under
/// prefix + "weeklyUsedPercent". Values of the wrong kind and undecodable records read as absent.
/// A stored credit list wins over the stored count: its credits unexpired at `now` are the credits.
std::optional<UsageSnapshot> loadUsageSnapshot(const PreferencesSuite* suite, const std::string& prefix, Date now);
/// The snapshot under the service's single-account prefix.
std::optional<UsageSnapshot> loadProviderUsageSnapshot(const PreferencesSuite* suite, UsageProvider provider, Date now);
/// The connection's own snapshot; for a single-account connection of a known service its service's
/// snapshot next; else nothing: no reading is stored.
std::optional<UsageSnapshot> loadConnectionReading(const PreferencesSuite* suite, const AccountConnectionRecord& record,
                                                   Date now);
/// The same, the empty snapshot when none is stored.
UsageSnapshot loadConnectionUsageSnapshot(const PreferencesSuite* suite, const AccountConnectionRecord& record,
                                          Date now);
/// Writes the nineteen keys under `prefix` in one transaction (a reader never sees half of two
/// readings); keys of absent values are removed. Nothing happens without a suite.
void storeUsageSnapshot(PreferencesSuite* suite, const UsageSnapshot& snapshot, const std::string& prefix);
void storeProviderUsageSnapshot(PreferencesSuite* suite, const UsageSnapshot& snapshot, UsageProvider provider);
/// Notes a fetch attempt of a service without connection: when, and the error's description
/// (removed when there was none).
void recordFetchAttempt(PreferencesSuite* suite, UsageProvider provider, Date at,
                        const std::optional<std::string>& error);

}  // namespace tallimo
