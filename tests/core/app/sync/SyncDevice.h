#pragma once
// One simulated computer of the sync tests: its own preferences file, its own keyring (the
// credential key of each connection it can sign in with, and the identity stored there) and its
// own controller over a database the test hands in.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Preferences.h"
#include "core/platform/Tasks.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ManualMainQueue.h"

namespace tallimo::testing {

struct SyncDevice {
    std::shared_ptr<PreferencesSuite> defaults;
    std::map<std::string, std::string> keyring;  // lower-case connection id -> account identity
    std::unique_ptr<CloudConnectionSyncController> sync;
    int libraryChanges = 0;
    // Changes that handed the listener the stored library, and those whose library was not the stored one.
    int handedLibraries = 0;
    int handedMismatches = 0;
    // Names in a handed library held apart from the document's (a copy of each long name).
    int handedNameCopies = 0;
    /// Reads of `keyring` (made on workers).
    std::atomic<int> keyringReads = 0;
    BackgroundWriter& writer_ = BackgroundWriter::shared();

    SyncDevice(const SyncDevice&) = delete;
    SyncDevice& operator=(const SyncDevice&) = delete;
    /// The controller's keyring jobs read `keyring` and may outlive it; the writer may still store
    /// what it queued.
    ~SyncDevice() {
        sync.reset();
        WorkerThreads::shared().waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60));
        writer_.drain();
    }

    SyncDevice(const std::filesystem::path& file, MainQueue& queue, Clock& clock,
               CloudConnectionSyncController::DatabaseFactory factory, const std::string& folder,
               std::size_t maxSyncedConnections = CloudConnectionSyncController::kMaxSyncedConnections,
               double pollSeconds = 0)
        : SyncDevice(openBehind(file), queue, clock, std::move(factory), folder, maxSyncedConnections, pollSeconds,
                     nullptr) {}

    /// The suite at `file`, written behind on the process's writer as the application's suites are.
    static std::shared_ptr<PreferencesSuite> openBehind(const std::filesystem::path& file) {
        auto suite = PreferencesSuite::open(file.string());
        if (suite) suite->writeBehind(BackgroundWriter::shared());
        return suite;
    }

    /// The same over `suite` (the application's shared suite, say), with the controller's writes on
    /// `writer` when given (the writer `suite` writes behind on, if it does).
    SyncDevice(std::shared_ptr<PreferencesSuite> suite, MainQueue& queue, Clock& clock,
               CloudConnectionSyncController::DatabaseFactory factory, const std::string& folder,
               std::size_t maxSyncedConnections, double pollSeconds, BackgroundWriter* writer = nullptr)
        : writer_(writer ? *writer : BackgroundWriter::shared()) {
        defaults = std::move(suite);
        defaults->setString(CloudConnectionSyncController::kSyncFolderKey, folder);
        CloudConnectionSyncController::Options options;
        options.defaults = defaults;
        options.makeDatabase = std::move(factory);
        options.pollSeconds = pollSeconds;
        options.maxSyncedConnections = maxSyncedConnections;
        options.reloadAllTimelines = [] {};
        options.writer = writer;
        options.credentials.accountIdentity = [this](const AccountConnectionRecord& r) -> std::optional<std::string> {
            ++keyringReads;
            const auto found = keyring.find(r.id.lowercaseString());
            if (found == keyring.end() || found->second.empty()) return std::nullopt;
            return found->second;
        };
        options.credentials.hasUsableCredentials = [this](const AccountConnectionRecord& r) {
            ++keyringReads;
            return keyring.contains(r.id.lowercaseString());
        };
        options.credentials.copyToCloud = [](const AccountConnectionRecord& r, const std::string& account) {
            auto copy = r;
            copy.cloudAccount = account;
            copy.usesLegacyCredentials = false;
            return copy;
        };
        sync = std::make_unique<CloudConnectionSyncController>(queue, clock, std::move(options));
        sync->onConnectionsChanged = [this] {
            ++libraryChanges;
            // A library handed to the listener is the one stored, record for record, in its order.
            if (const auto handed = sync->storedLibrary()) {
                // The store may still be on the writer (which encodes it): what it stores is the
                // document's library.
                if (*handed == sync->document().activeConnections())
                    ++handedLibraries;
                else
                    ++handedMismatches;
                for (const auto& record : *handed) {
                    const auto entry = sync->document().entries.find(recordName(record));
                    if (entry != sync->document().entries.end() && !record.name.empty() &&
                        record.name.data() != entry->second.value.connection.name.data())
                        ++handedNameCopies;
                }
            }
        };
    }

    void setLocalLibrary(const std::vector<AccountConnectionRecord>& records) {
        defaults->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary(records));
    }
    /// The library the catalog would load now.
    std::vector<AccountConnectionRecord> activeLibrary() const {
        const auto active = defaults->string(kActiveCloudAccountKey);
        const std::string key = active ? "icloud." + *active + ".connections" : kLocalLibraryKey;
        const auto bytes = defaults->data(key);
        if (!bytes) return {};
        return AccountConnectionRecord::decodeLibrary(*bytes).value_or(std::vector<AccountConnectionRecord>{});
    }
    std::set<std::string> activeNames() const {
        std::set<std::string> names;
        for (const auto& r : activeLibrary()) names.insert(r.name);
        return names;
    }
    /// What the catalog does after the user changed `records`: store them through sync's store
    /// while sync stores them with its record of the change, else itself.
    void userSaves(const std::vector<AccountConnectionRecord>& records) {
        if (auto* store = sync->libraryStore()) return store->store(records, false, {});
        const auto active = defaults->string(kActiveCloudAccountKey);
        const std::string key = active ? "icloud." + *active + ".connections" : kLocalLibraryKey;
        defaults->setData(key, *AccountConnectionRecord::encodeLibrary(records));
    }
};

inline AccountConnectionRecord makeConnection(const std::string& name, double created,
                                              const std::string& provider = "claude") {
    AccountConnectionRecord r;
    r.id = Uuid::random();
    r.providerRaw = provider;
    r.name = name;
    r.createdAt = Date{created};
    return r;
}

}  // namespace tallimo::testing
