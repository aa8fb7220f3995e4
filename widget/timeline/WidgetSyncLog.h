#pragma once
// The widget's own log of the refreshes that went to the network: "widget-sync-log.json" in the
// shared container, newest first, at most 200 entries, every update under "widget-sync-log.lock".
// It holds connection names, figures and error texts only, never a response body or a token.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Json.h"
#include "core/platform/Uuid.h"
#include "widgethost/widgetkit/WidgetFamily.h"

namespace tallimo {

enum class WidgetSyncLogStatus { inProgress, success, cached, warning, failure };
enum class WidgetSyncLogPath { network, cache, demo, credentials };

std::string_view rawValue(WidgetSyncLogStatus status);
std::optional<WidgetSyncLogStatus> widgetSyncLogStatusFromRaw(std::string_view raw);
std::string_view rawValue(WidgetSyncLogPath path);
std::optional<WidgetSyncLogPath> widgetSyncLogPathFromRaw(std::string_view raw);

struct WidgetSyncLogEntry {
    Uuid id;
    Date startedAt;
    Date completedAt;
    std::string provider;
    WidgetSyncLogStatus status = WidgetSyncLogStatus::success;
    WidgetSyncLogPath path = WidgetSyncLogPath::network;
    std::string widgetFamily;
    std::int64_t timelineEntryCount = 0;
    Date requestedRefreshAt;
    std::optional<Date> snapshotUpdatedAt;
    double weeklyUsedPercent = 0;
    std::optional<double> sessionUsedPercent;
    std::optional<std::string> errorDetails;

    bool operator==(const WidgetSyncLogEntry&) const = default;

    /// One object, keys in sorted order, absent optionals left out. Throws std::invalid_argument for
    /// a number that is not finite (the list is then not written).
    nlohmann::json toJson() const;
    /// Throws JsonDecodeError when a required key is missing or mistyped, or a status or path is unknown.
    static WidgetSyncLogEntry fromJson(const JsonReader& reader);
};

struct ProviderTimelineLoad;

class WidgetSyncLogStore {
public:
    static constexpr std::int64_t kMaximumEntries = 200;
    static constexpr const char* kLogFileName = "widget-sync-log.json";
    static constexpr const char* kLockFileName = "widget-sync-log.lock";

    /// A store in `container`; none: nothing is ever recorded.
    explicit WidgetSyncLogStore(std::optional<std::filesystem::path> container);
    /// The extension's store in the app-group container, looked up once per process.
    static WidgetSyncLogStore& shared();

    /// Runs `body` under the exclusive lock (waiting for other holders); false when there is no
    /// container, the lock could not be taken, or the body threw.
    bool withLock(const std::function<void()>& body) const;
    /// Inside withLock: reads the log (unreadable counts as empty), drops entries with the same id,
    /// puts `entry` first, keeps at most kMaximumEntries, replaces the file atomically. Throws when
    /// encoding or writing fails (the previous file stays).
    void record(const WidgetSyncLogEntry& entry) const;
    /// withLock(record(entry)); every failure is dropped.
    void recordInBackground(const WidgetSyncLogEntry& entry) const;

    std::optional<std::filesystem::path> logFile() const;

private:
    std::optional<std::filesystem::path> container_;
};

/// The text naming what a request showed: "raw:name" per connection joined with ",", or "codex"
/// for the single-account fallback.
std::string widgetSyncLogProviderText(const std::vector<std::pair<std::string, std::string>>& servicesAndNames);

/// The entry recording one timeline request, or nothing when no load went to the network.
std::optional<WidgetSyncLogEntry> makeWidgetSyncLogEntry(Date startedAt, Date completedAt,
                                                         const std::string& providerText,
                                                         const std::vector<ProviderTimelineLoad>& loads,
                                                         std::int64_t timelineEntryCount, WidgetFamily family);

}  // namespace tallimo
