/*
 * Builds a fixed set of demo accounts and usage snapshots. The entry point walks the provider
 * list, fills in one account record per provider, and passes it to a helper that switches on the
 * provider to choose figures. The helper either asks the connection catalog for a snapshot or
 * fills a usage struct by hand and runs it through that service's builder. Reset times are offsets
 * from the caller's `now`, so they move with it. Record and snapshot are joined by the record's
 * id, which depends on the provider's place in the list.
 */
#include "tests/support/DemoLibrary.h"

#include "core/app/catalog/ConnectionCatalog.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/snapshots/AntigravitySnapshotBuilder.h"
#include "core/services/snapshots/KeyServiceSnapshotBuilders.h"
#include "core/services/snapshots/MuseCodeSnapshotBuilder.h"
#include "core/services/snapshots/WindowListSnapshotBuilders.h"
#include "tests/support/FakeClock.h"

namespace tallimo::testing {

namespace {

constexpr double kHour = 3600;
constexpr double kDay = 86400;

ConnectionUsageSnapshot sample(UsageProvider provider, const AccountConnectionRecord& record, Date now,
                               const std::string& locale, const std::string& timeZone) {
    // Stands still at `now`, so a builder that reads the clock sees the same instant as the one
    // passed to it.
    const FakeClock clock(now);
    const auto at = [&](double seconds) { return std::optional<Date>(now.adding(seconds)); };
    switch (provider) {
        case UsageProvider::codex:
        case UsageProvider::claude:
        case UsageProvider::grok:
        case UsageProvider::kimi:
        case UsageProvider::cursor:
            // The catalog gets the record itself, so its fields must be filled in before this
            // call.
            return ConnectionCatalog::demoSnapshot(record, now);
        case UsageProvider::antigravity: {
            AntigravityUsage usage;
            usage.planName = "Pro";
            usage.windows = {{AntigravityWindowKind::geminiSession, 64, at(2 * kHour)},
                             {AntigravityWindowKind::geminiWeekly, 35, at(4 * kDay)},
                             {AntigravityWindowKind::otherSession, 12, at(3 * kHour)},
                             {AntigravityWindowKind::otherWeekly, 22, at(4 * kDay)}};
            return snapshotForAntigravity(usage, now, locale, timeZone, clock);
        }
        case UsageProvider::glm: {
            GLMUsage usage;
            usage.plan = "Lite";
            usage.session = GLMUsageWindow{18, at(4 * kHour)};
            usage.weekly = GLMUsageWindow{27, at(5 * kDay)};
            usage.mcp = GLMUsageWindow{9, at(20 * kDay)};
            return snapshotForGLM(usage, now, locale, timeZone, clock);
        }
        case UsageProvider::minimax: {
            // Used up: the session window is exhausted until it resets.
            MiniMaxUsage usage;
            usage.plan = "Starter";
            // 95 * 60 is 5700 seconds, so the reset falls 1 hour 35 minutes after `now`.
            usage.session = MiniMaxUsageWindow{100, at(95 * 60)};
            usage.weekly = MiniMaxUsageWindow{48, at(3 * kDay)};
            return snapshotForMiniMax(usage, now, locale, timeZone, clock);
        }
        case UsageProvider::qoder: {
            QoderUsage usage;
            usage.userID = "demo";
            usage.plan = "Pro";
            usage.usedPercent = 63;
            // The figures agree within each row: 1260 of 2000 is 63 percent with 740 left, and 50
            // of 500 is 10 percent with 450 left. The overall 63 above matches the plan row alone,
            // not both rows combined.
            usage.quotas = {{QoderQuota::Kind::plan, 1260, 2000, 740, 63}, {QoderQuota::Kind::addOn, 50, 500, 450, 10}};
            return snapshotForQoder(usage, now, locale, timeZone);
        }
        case UsageProvider::deepseek: {
            // The last two amounts add up to the first: 10 + 32.17 = 42.17. Each parse result is
            // dereferenced unchecked, so the literals must stay valid decimals.
            DeepSeekBalance balance{"USD", *Decimal::fromPlainText("42.17"), *Decimal::fromPlainText("10"),
                                    *Decimal::fromPlainText("32.17"), true};
            return snapshotForDeepSeek(balance, now, locale, timeZone);
        }
        case UsageProvider::opencodego: {
            OpenCodeGoUsage usage;
            usage.windows = {{OpenCodeGoWindowKind::weekly, 41, at(5 * kDay)},
                             {OpenCodeGoWindowKind::session, 57, at(2 * kHour)},
                             {OpenCodeGoWindowKind::monthly, 30, at(17 * kDay)}};
            return snapshotForOpenCodeGo(usage, now, locale, timeZone, clock);
        }
        case UsageProvider::musecode: {
            MuseCodeUsage usage;
            usage.plan = "Team";
            usage.session = MuseCodeUsage::Window{33, 18000, at(kHour + 20 * 60)};
            usage.weekly = MuseCodeUsage::Window{71, 604800, at(3 * kDay)};
            return snapshotForMuseCode(usage, now, locale, timeZone, clock);
        }
        case UsageProvider::commandcode: {
            CommandCodeUsage usage;
            usage.planName = "Individual";
            usage.windows = {{CommandCodeWindowKind::session, 14, at(3 * kHour)},
                             {CommandCodeWindowKind::weekly, 52, at(6 * kDay)},
                             {CommandCodeWindowKind::monthly, 38, at(20 * kDay)}};
            // 620 left of 1000 means 380 spent, which matches the 38 in the monthly window; change
            // them together.
            usage.monthlyCreditsRemaining = 620;
            usage.monthlyCreditsTotal = 1000;
            return snapshotForCommandCode(usage, now, locale, timeZone, clock);
        }
    }
    // Reached only when the provider matches no case above; the result is then an empty snapshot.
    return {};
}

}  // namespace

DemoLibrary DemoLibrary::make(Date now, const std::string& locale, const std::string& timeZone) {
    DemoLibrary library;
    int index = 0;
    for (const auto provider : kAllUsageProviders) {
        ++index;
        AccountConnectionRecord record;
        char id[40];
        // The prefix has 34 characters and the padded index adds two, giving the 36 of a UUID plus
        // the terminator within 40 bytes. Index 1 ends in "01"; an index of 100 would make the
        // text one character too long.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-1000000000%02d", index);
        record.id = *Uuid::parse(id);
        record.providerRaw = std::string(rawValue(provider));
        record.name = displayName(provider);
        // A constant creation time keeps the records the same whatever `now` is.
        record.createdAt = Date::fromUnix(0);
        // Must come before the move below, since both the key and the sample read the record.
        library.snapshots[record.id] = sample(provider, record, now, locale, timeZone);
        library.connections.push_back(std::move(record));
    }
    return library;
}

}  // namespace tallimo::testing
