/*
 * Sums up the per-service loads of one timeline request in a single entry and keeps such entries
 * as a JSON array in one file. makeWidgetSyncLogEntry builds the entry; recordInBackground then
 * runs record under the lock, which reads the whole list, changes it in memory and replaces the
 * file. The lock has to span all three steps, or two writers could start from the same list and
 * one would lose the other's entry. Decoding is all or nothing: one unreadable element makes the
 * stored list count as empty, and the next record starts it afresh.
 */
#include "widget/timeline/WidgetSyncLog.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "core/platform/AtomicFile.h"
#include "core/platform/Container.h"
#include "core/platform/FileLock.h"
#include "widget/timeline/ProviderTimelineLoad.h"

namespace tallimo {

namespace {

// The log is read whole at every record; anything much larger than 200 entries is not ours.
constexpr std::uintmax_t kMaximumLogBytes = 4 * 1024 * 1024;

// nlohmann::json writes NaN and infinity as null, so a bad figure would be stored without notice.
// Throwing here ends record before it reaches the file write.
double finite(double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("not a finite number");
    return value;
}

std::vector<WidgetSyncLogEntry> readLog(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // A file that does not exist yet sets the error code, so the first record starts from an empty
    // list. The size is checked before anything is read into memory; a file of exactly 4194304
    // bytes is still accepted.
    if (error || size > kMaximumLogBytes) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::stringstream bytes;
    bytes << in.rdbuf();
    try {
        const Json json = parseJson(bytes.str());
        std::vector<WidgetSyncLogEntry> entries;
        // The entries collect in a local vector, so when fromJson throws on a later element the
        // ones already decoded are dropped with it.
        for (const auto& element : JsonReader(json).elements())
            entries.push_back(WidgetSyncLogEntry::fromJson(element));
        return entries;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

// These strings are stored in the log. Changing one makes existing files undecodable, since
// fromJson throws on an unknown value and readLog then gives up the whole list.
std::string_view rawValue(WidgetSyncLogStatus status) {
    switch (status) {
        case WidgetSyncLogStatus::inProgress:
            return "inProgress";
        case WidgetSyncLogStatus::success:
            return "success";
        case WidgetSyncLogStatus::cached:
            return "cached";
        case WidgetSyncLogStatus::warning:
            return "warning";
        case WidgetSyncLogStatus::failure:
            return "failure";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "success";
}

// Searches through rawValue, so the two directions cannot drift apart. The list is written out by
// hand: a new status missing from it would be written by toJson and then refused by fromJson.
std::optional<WidgetSyncLogStatus> widgetSyncLogStatusFromRaw(std::string_view raw) {
    for (auto status : {WidgetSyncLogStatus::inProgress, WidgetSyncLogStatus::success, WidgetSyncLogStatus::cached,
                        WidgetSyncLogStatus::warning, WidgetSyncLogStatus::failure}) {
        if (rawValue(status) == raw) return status;
    }
    return std::nullopt;
}

std::string_view rawValue(WidgetSyncLogPath path) {
    switch (path) {
        case WidgetSyncLogPath::network:
            return "network";
        case WidgetSyncLogPath::cache:
            return "cache";
        case WidgetSyncLogPath::demo:
            return "demo";
        case WidgetSyncLogPath::credentials:
            return "credentials";
    }
    return "network";
}

// The same search as for the status; a new path has to join this list too.
std::optional<WidgetSyncLogPath> widgetSyncLogPathFromRaw(std::string_view raw) {
    for (auto path : {WidgetSyncLogPath::network, WidgetSyncLogPath::cache, WidgetSyncLogPath::demo,
                      WidgetSyncLogPath::credentials}) {
        if (rawValue(path) == raw) return path;
    }
    return std::nullopt;
}

nlohmann::json WidgetSyncLogEntry::toJson() const {
    nlohmann::json json;  // std::map keys: written in sorted order
    json["id"] = id.uuidString();
    // Dates are stored as plain seconds since the reference date, not as text.
    json["startedAt"] = finite(startedAt.secondsSinceReferenceDate);
    json["completedAt"] = finite(completedAt.secondsSinceReferenceDate);
    json["provider"] = provider;
    json["status"] = std::string(rawValue(status));
    json["path"] = std::string(rawValue(path));
    json["widgetFamily"] = widgetFamily;
    json["timelineEntryCount"] = timelineEntryCount;
    json["requestedRefreshAt"] = finite(requestedRefreshAt.secondsSinceReferenceDate);
    if (snapshotUpdatedAt) json["snapshotUpdatedAt"] = finite(snapshotUpdatedAt->secondsSinceReferenceDate);
    json["weeklyUsedPercent"] = finite(weeklyUsedPercent);
    if (sessionUsedPercent) json["sessionUsedPercent"] = finite(*sessionUsedPercent);
    if (errorDetails) json["errorDetails"] = *errorDetails;
    return json;
}

WidgetSyncLogEntry WidgetSyncLogEntry::fromJson(const JsonReader& reader) {
    WidgetSyncLogEntry entry;
    auto id = Uuid::parse(reader.at("id").string());
    if (!id) throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, reader.path() + "id", "not a UUID");
    entry.id = *id;
    entry.startedAt = reader.at("startedAt").date();
    entry.completedAt = reader.at("completedAt").date();
    entry.provider = reader.at("provider").string();
    auto status = widgetSyncLogStatusFromRaw(reader.at("status").string());
    auto path = widgetSyncLogPathFromRaw(reader.at("path").string());
    // One check serves both fields, so the error names the enclosing element and not which of the
    // two was unknown.
    if (!status || !path) {
        throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, reader.path(), "unknown status or path");
    }
    entry.status = *status;
    entry.path = *path;
    entry.widgetFamily = reader.at("widgetFamily").string();
    entry.timelineEntryCount = reader.at("timelineEntryCount").integer();
    entry.requestedRefreshAt = reader.at("requestedRefreshAt").date();
    if (auto updated = reader.optional("snapshotUpdatedAt")) entry.snapshotUpdatedAt = updated->date();
    entry.weeklyUsedPercent = reader.at("weeklyUsedPercent").real();
    if (auto session = reader.optional("sessionUsedPercent")) entry.sessionUsedPercent = session->real();
    if (auto details = reader.optional("errorDetails")) entry.errorDetails = details->string();
    return entry;
}

WidgetSyncLogStore::WidgetSyncLogStore(std::optional<std::filesystem::path> container)
    : container_(std::move(container)) {}

WidgetSyncLogStore& WidgetSyncLogStore::shared() {
    // Built on the first call, which C++ makes thread-safe. If the container is not found at that
    // moment, this store stays without one for the life of the process.
    static WidgetSyncLogStore store(Container::appGroupFolderLocation());
    return store;
}

std::optional<std::filesystem::path> WidgetSyncLogStore::logFile() const {
    if (!container_) return std::nullopt;
    return *container_ / kLogFileName;
}

bool WidgetSyncLogStore::withLock(const std::function<void()>& body) const {
    // The container, as the app makes it (the user's alone), where it is missing.
    if (!container_ || !Container::createFolders(*container_, 0700)) return false;
    try {
        // A separate file carries the lock because record replaces the log itself. The folder is
        // created first, as the lock file lives inside it.
        FileLock lock(*container_ / kLockFileName);
        if (!lock.held()) return false;
        body();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void WidgetSyncLogStore::record(const WidgetSyncLogEntry& entry) const {
    // Relies on a container being set. withLock guarantees that, as it returns before running its
    // body when there is none.
    const auto file = *logFile();
    auto entries = readLog(file);
    // Recording a known id again moves it to the front instead of duplicating it: with A, B, C
    // stored, a new B gives B, A, C.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const WidgetSyncLogEntry& stored) { return stored.id == entry.id; }),
                  entries.end());
    entries.insert(entries.begin(), entry);
    // With 200 entries stored and a new id, the list is 201 long and the last one, the longest
    // unrecorded, falls off.
    if (static_cast<std::int64_t>(entries.size()) > kMaximumEntries) entries.resize(kMaximumEntries);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& stored : entries) list.push_back(stored.toJson());
    // dump throws on text that is not valid UTF-8. It finishes before write is called, so such a
    // failure leaves the file untouched.
    AtomicFile::write(file, list.dump(), 0600);
}

// Runs on the caller's thread, including the wait for the lock.
void WidgetSyncLogStore::recordInBackground(const WidgetSyncLogEntry& entry) const {
    withLock([&] { record(entry); });
}

std::string widgetSyncLogProviderText(const std::vector<std::pair<std::string, std::string>>& servicesAndNames) {
    if (servicesAndNames.empty()) return "codex";
    std::string text;
    for (const auto& [service, name] : servicesAndNames) {
        // Each pair adds at least the colon, so the text is empty only before the first one. The
        // pairs codex/Work and claude/Home give "codex:Work,claude:Home"; names go in unescaped.
        if (!text.empty()) text += ",";
        text += service + ":" + name;
    }
    return text;
}

std::optional<WidgetSyncLogEntry> makeWidgetSyncLogEntry(Date startedAt, Date completedAt,
                                                         const std::string& providerText,
                                                         const std::vector<ProviderTimelineLoad>& loads,
                                                         std::int64_t timelineEntryCount, WidgetFamily family) {
    // A set, so what counts below is how many different statuses occurred, not how many loads had
    // them.
    std::set<WidgetSyncLogStatus> statuses;
    std::string details;
    for (const auto& load : loads) {
        if (load.path != WidgetSyncLogPath::network) continue;
        statuses.insert(load.status);
        if (load.errorDetails && !load.errorDetails->empty()) {
            if (!details.empty()) details += "\n\n";
            details += *load.errorDetails;
        }
    }
    if (statuses.empty() || loads.empty()) return std::nullopt;
    WidgetSyncLogEntry entry;
    // Failure next to any other status is a partial result: failure and success make two statuses
    // and give a warning, while three failures make one and stay a failure.
    if (statuses.contains(WidgetSyncLogStatus::failure)) {
        entry.status = statuses.size() > 1 ? WidgetSyncLogStatus::warning : WidgetSyncLogStatus::failure;
    } else if (statuses.contains(WidgetSyncLogStatus::warning)) {
        entry.status = WidgetSyncLogStatus::warning;
    } else {
        // Also taken when the network loads reported only cached or inProgress.
        entry.status = WidgetSyncLogStatus::success;
    }
    // Unlike the status, the delay looks at every load, network or not. The longest wins: 300 and
    // 900 request a refresh 900 after startedAt. Starting from 0 keeps the date from falling
    // before startedAt.
    double delay = 0;
    for (const auto& load : loads) delay = std::max(delay, load.refreshDelay);
    // The first load stands for the whole request in the figures below, even when it did not go to
    // the network. The early return above ensures there is one.
    const auto& shown = loads.front().item.snapshot;
    entry.id = Uuid::random();
    entry.startedAt = startedAt;
    entry.completedAt = completedAt;
    entry.provider = providerText;
    entry.path = WidgetSyncLogPath::network;
    entry.widgetFamily = std::string(rawValue(family));
    entry.timelineEntryCount = timelineEntryCount;
    entry.requestedRefreshAt = startedAt.adding(delay);
    entry.snapshotUpdatedAt = shown.updatedAt;
    entry.weeklyUsedPercent = shown.usedPercent;
    entry.sessionUsedPercent = shown.sessionUsedPercent;
    if (!details.empty()) entry.errorDetails = details;
    return entry;
}

}  // namespace tallimo
