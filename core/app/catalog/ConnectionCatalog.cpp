#include "core/app/catalog/ConnectionCatalog.h"

#include "core/platform/PreferencesProblems.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/fetch/DemoSampleData.h"
#include "core/fetch/ServiceTable.h"
#include "core/fetch/WidgetSnapshotExport.h"
#include "core/platform/Clock.h"
#include "core/platform/Error.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/PreferencesProblems.h"
#include "core/platform/Text.h"
#include "core/platform/UserChanges.h"
#include "core/platform/WidgetCenter.h"
#include "core/services/snapshots/ClaudeSnapshotBuilder.h"
#include "core/services/snapshots/CodexSnapshotBuilder.h"
#include "core/services/snapshots/CursorSnapshotBuilder.h"
#include "core/services/snapshots/GrokSnapshotBuilder.h"
#include "core/services/snapshots/KimiSnapshotBuilder.h"
#include "core/services/snapshots/MuseCodeSnapshotBuilder.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

namespace {

const Logger& catalogLog() {
    static const Logger log("ConnectionCatalog");
    return log;
}

constexpr const char* kCannotStoreMessage =
    "Tallimo cannot store connections right now: its preferences file cannot be opened. The window says what "
    "to do.";
// Credentials never travel with the synchronised list here, so the text says so instead of
// pointing at a keychain sync this desktop does not have.
constexpr const char* kWaitingMessage =
    "Waiting for this account’s login credentials on this computer. Credentials are not synced between devices.";

// The nineteen names every connection exports to the widget, in the order they are cleared.
constexpr const char* kExportedKeyNames[] = {
    "weeklyUsedPercent", "weeklyResetAt",    "sessionUsedPercent", "shortWindowSeconds", "primaryWindowSeconds",
    "openCodeGoUsage",   "commandCodeUsage", "antigravityUsage",   "deepSeekBalance",    "miniMaxUsage",
    "qoderUsage",        "apiUsedPercent",   "fableUsedPercent",   "botUsedPercent",     "botResetAt",
    "nearestResetAt",    "resetCreditCount", "resetCreditDetails", "usageUpdatedAt",
};

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        // Library texts are not written for users; the journal keeps the detail.
        catalogLog().error("Unexpected failure: {}", Public(e.what()));
        return localized("The operation couldn’t be completed.");
    } catch (...) {
        return localized("The operation couldn’t be completed.");
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isCancellationError(e);
    } catch (...) {
        return false;
    }
}

// A credential change that a quit or a kill may cut short (an add, a removal) is noted in the shared
// suite before the keyring is touched, as a one-record library: the next start settles each note.
constexpr const char* kCredentialNotePrefix = "connectionCredentialNote.";

// Each run notes under its own name, so the settling at start never takes a note of this run.
// The keys a connection library is stored under: the local one and each sync folder's.
bool isLibraryKey(std::string_view key) {
    return key == kLocalLibraryKey || (key.starts_with("icloud.") && key.ends_with(".connections"));
}

std::string credentialNoteKey(const std::string& run, const Uuid& id) {
    return kCredentialNotePrefix + run + "." + id.lowercaseString();
}

// An add the disk refuses keeps nothing: the text says so, rather than promising a later save.
std::string addRefusedMessage(const PreferencesStoreFailure& failure) {
    switch (failure.kind) {
        case PreferencesStoreFailure::Kind::diskFull:
            return localized("Tallimo could not add the connection because the disk is full. Nothing was added.");
        case PreferencesStoreFailure::Kind::readOnly:
            return localized(
                "Tallimo could not add the connection because its data file cannot be written. Check the "
                "permissions of Tallimo's data folder. Nothing was added.");
        case PreferencesStoreFailure::Kind::locked:
            return localized(
                "Tallimo could not add the connection because another program is holding its data file. Nothing "
                "was added.");
        case PreferencesStoreFailure::Kind::other:
            break;
    }
    return localized("Tallimo could not add the connection because its data could not be saved. Nothing was added.");
}

// The note could not be stored: the change is not made, and the user hears why.
class NoteNotStored final : public Error {
public:
    explicit NoteNotStored(std::string text) : text_(std::move(text)) {}
    std::string message() const override { return text_; }

private:
    std::string text_;
};

// At start, on the writer: a noted record whose credential some library this app keeps (the local
// one or any sync folder's) still points at keeps it; one whose credential none points at lost its
// record (an add cut short before its record was stored, or a removal after it), so its credential
// goes too. Records are matched by their credential's key, not their id: a synced copy of a local
// connection keeps its id but has a credential of its own. Nothing is decided while a library
// cannot be read.
void settleCredentialNotes(PreferencesSuite& suite, const std::string& run) {
    std::vector<std::string> notes;
    std::vector<std::string> libraries;
    const std::string ownNotes = kCredentialNotePrefix + run + ".";
    for (const auto& key : suite.keys()) {
        if (key.starts_with(kCredentialNotePrefix) && !key.starts_with(ownNotes)) notes.push_back(key);
        if (isLibraryKey(key)) libraries.push_back(key);
    }
    if (notes.empty()) return;
    std::set<std::string> named;
    for (const auto& key : libraries) {
        const auto library = AccountConnectionRecord::readLibrary(suite, key);
        if (!library) return;
        for (const auto& record : *library) named.insert(record.credentialKeyPrefix());
    }
    for (const auto& key : notes) {
        const auto bytes = suite.data(key);
        const auto noted = bytes ? AccountConnectionRecord::decodeLibrary(*bytes) : std::nullopt;
        if (noted && noted->size() == 1 && !named.contains(noted->front().credentialKeyPrefix())) {
            try {
                ConnectionSecrets::deleteCredentials(noted->front());
            } catch (...) {
                // Kept for the next start.
                catalogLog().error("Failed to clear credentials: {}", Public(describe(std::current_exception())));
                continue;
            }
        }
        suite.remove(key);
    }
}

// The active library, decoded once (a large one takes a while): its records, and whether the key
// holds bytes that do not decode (as opposed to no library). `suite` is the shared one it is saved in.
struct StoredLibrary {
    std::vector<AccountConnectionRecord> records;
    bool unreadable = false;
};

StoredLibrary readActiveLibrary(const std::shared_ptr<PreferencesSuite>& suite) {
    const std::string key = AccountConnectionRecord::libraryDefaultsKey();
    // Without a suite the usual load says so in the log.
    if (!suite) return {AccountConnectionRecord::loadLibrary(key), false};
    auto library = AccountConnectionRecord::readLibrary(*suite, key);
    if (!library) return {{}, true};
    return {std::move(*library), false};
}

// Whether the active library's bytes do not decode, as after a save that wrote nothing.
bool storedLibraryUnreadable(const std::shared_ptr<PreferencesSuite>& suite) {
    return suite && !AccountConnectionRecord::readLibrary(*suite, AccountConnectionRecord::libraryDefaultsKey());
}

// The ".oauth" key of a record whose cloud account may be absent: the in-flight and waiting key.
std::string inFlightKey(const AccountConnectionRecord& record) { return record.oauthCredentialKey(); }

}  // namespace

ConnectionCatalog::ConnectionCatalog(MainQueue& mainQueue, Options options)
    : ConnectionCatalog(mainQueue, std::move(options), PreferencesSuite::shared()) {}

ConnectionCatalog::ConnectionCatalog(const AppServices& services, Options options)
    : ConnectionCatalog(
          services.mainQueue,
          [&] {
              if (!options.now) options.now = [&clock = services.clock] { return clock.now(); };
              if (!options.clock) options.clock = &services.clock;
              return std::move(options);
          }(),
          services.sharedDefaults) {}

ConnectionCatalog::ConnectionCatalog(MainQueue& mainQueue, Options options,
                                     std::shared_ptr<PreferencesSuite> widgetDefaults)
    : mainQueue_(mainQueue),
      fetch_(std::move(options.fetch)),
      cloudSync_(options.cloudSync ? std::move(options.cloudSync) : std::make_unique<LocalConnectionSyncController>()),
      reloadTimelines_(options.reloadTimelines
                           ? std::move(options.reloadTimelines)
                           : ReloadTimelines([](const std::string& kind) { WidgetCenter::reloadTimelines(kind); })),
      writer_(options.writer ? *options.writer : BackgroundWriter::shared()),
      now_(options.now ? std::move(options.now) : std::function<Date()>([] { return SystemClock::shared().now(); })),
      localStore_(widgetDefaults),
      storeRetry_(std::make_unique<OwedStoreRetry>(options.clock ? *options.clock : SystemClock::shared(), mainQueue,
                                                   widgetDefaults)) {
    widgetDefaults_ = std::move(widgetDefaults);
    // What the disk refuses is tried again (the sync's state shows it, with sync off too).
    owedChanges_ = storeRetry_->owedChanged.connectScoped([this] { noteOwedChanges(); });
    // A synced library is taken from the sync controller, which read it at its start: its records
    // share their names with the controller's, where decoding the stored text again held every
    // name twice.
    if (auto start = cloudSync_->takeStartLibrary()) {
        library_ = std::move(start);
    } else {
        StoredLibrary stored = readActiveLibrary(widgetDefaults_);
        library_ = std::make_shared<const std::vector<AccountConnectionRecord>>(std::move(stored.records));
        libraryUnreadable_ = stored.unreadable;
    }
    cloudSync_->onConnectionsChanged = jobs_.guarded([this] { handleSyncedLibraryChange(); });
    watchForLibrariesStoredElsewhere();

    // The migration reads the keyring and takes a file lock, on the writer; it only finds the
    // records there. They are stored like any change, through the store of the active library, with
    // the migration's flag in the same transaction: the flag never lands without them, and a kill
    // before they land leaves the migration to the next start.
    const bool migratedAtStart =
        widgetDefaults_ && widgetDefaults_->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey).value_or(false);
    // On the migration's Line: should another program hold the migration's lock (or the keyring
    // not answer), the job waits aside and the user's writes behind it land meanwhile; its records
    // reach the library only through the store made once it is done.
    writer_.post(
        [this, suite = widgetDefaults_, run = run_, migratedAtStart, poster = jobs_.poster()] {
            if (suite) settleCredentialNotes(*suite, run);
            std::vector<AccountConnectionRecord> found;
            const auto migration = AccountConnectionRecord::migrateLegacyConnectionsIfNeeded(
                suite, [&](const std::vector<AccountConnectionRecord>& records) {
                    // Nothing to take in: no library can miss what the flag stands for.
                    if (records.empty()) {
                        if (suite) suite->setBoolean(AccountConnectionRecord::kLegacyMigrationFlagKey, true);
                        return;
                    }
                    found = records;
                });
            // The widget host migrated since this catalog read the library: the connections it stored
            // are taken in too, or this catalog's next store would replace them unread.
            if (migration.alreadyMigrated && !migratedAtStart && suite) {
                const auto stored =
                    AccountConnectionRecord::readLibrary(*suite, AccountConnectionRecord::libraryDefaultsKey());
                for (const auto& record : stored.value_or(std::vector<AccountConnectionRecord>{})) {
                    if (record.usesLegacyCredentials && !record.cloudAccount) found.push_back(record);
                }
            }
            if (found.empty()) return;
            // `this` is reached only from the main queue, and only while the catalog lives.
            poster.post([this, found = std::move(found)]() mutable {
                auto records = found;
                adoptMigratedConnections({std::move(found), std::move(records), std::nullopt});
            });
        },
        migration_);
    updateWaitingCredentialKeys();
}

void ConnectionCatalog::prepareMigratedConnections(std::vector<AccountConnectionRecord> legacy,
                                                   std::optional<std::string> account) {
    writer_.post(
        [this, legacy = std::move(legacy), account = std::move(account), poster = jobs_.poster()]() mutable {
            MigratedConnections migrated{std::move(legacy), {}, account};
            try {
                // A synced library holds cloud copies, each with its credential under its own key, as
                // the sync's activation makes them of the local library.
                for (const auto& record : migrated.legacy)
                    migrated.records.push_back(ConnectionSecrets::migrateLegacyCredentials(record, *account));
            } catch (...) {
                // All or none: without the flag, the next start migrates again.
                catalogLog().error("The single-account credentials could not be copied for the synced library: {}",
                                   Public(describe(std::current_exception())));
                return;
            }
            poster.post(
                [this, migrated = std::move(migrated)]() mutable { adoptMigratedConnections(std::move(migrated)); });
        },
        migration_);
}

void ConnectionCatalog::adoptMigratedConnections(MigratedConnections migrated) {
    takeUpStoredLibrary();
    // Never over a library that could not be read: that is not an empty one. The next start tries
    // again (the flag is not stored).
    if (libraryUnreadable_) return;
    // Made for the library the active store keeps: the local one, or the synced one of its account
    // (sync may have switched since they were made).
    const auto account = cloudSync_->libraryStore() ? AccountConnectionRecord::activeCloudAccount() : std::nullopt;
    if (account != migrated.account) {
        if (!account) {
            migrated.records = migrated.legacy;
            migrated.account.reset();
        } else {
            return prepareMigratedConnections(std::move(migrated.legacy), account);
        }
    }
    // Into the library as it is now (read at start, with every change since). A record already in
    // it, or a single-account item one of its connections already reads (its flag missing since an
    // earlier version), is not taken in twice.
    auto library = *library_;
    bool added = false;
    for (const auto& record : migrated.records) {
        const bool present = std::any_of(library.begin(), library.end(), [&](const AccountConnectionRecord& r) {
            return r.id == record.id || (record.usesLegacyCredentials && r.readsLegacyItemOf(record.providerRaw));
        });
        if (present) continue;
        library.push_back(record);
        added = true;
    }
    if (added) setLibraryConnections(std::move(library));
    PublishedPreferences flag;
    flag.emplace(AccountConnectionRecord::kLegacyMigrationFlagKey, PreferenceValue{true});
    storeLibrary(std::move(flag));
    if (added) {
        updateWaitingCredentialKeys();
        reloadWeeklyUsage();
    }
}

void ConnectionCatalog::noteOwedChanges() {
    const auto owed = widgetDefaults_ ? widgetDefaults_->owed() : std::nullopt;
    std::optional<std::string> text;
    if (owed) text = storeFailureMessage(owed->failure);
    if (text == libraryStoreFailure_) return;
    libraryStoreFailure_ = std::move(text);
    changed.emit(Property::libraryStoreFailure);
}

void ConnectionCatalog::updateWaitingCredentialKeys() {
    checkCredentials(connections(),
                     [this](std::set<std::string> missing) { waitingCredentialKeys_ = std::move(missing); });
}

void ConnectionCatalog::checkCredentials(std::vector<AccountConnectionRecord> records,
                                         std::function<void(std::set<std::string>)> then) {
    // Not on the writer: a user's write never waits behind the keyring.
    credentialChecks_.push_back(CredentialCheck{std::move(records), std::move(then)});
    if (credentialChecks_.size() == 1) startCredentialCheck();
}

void ConnectionCatalog::startCredentialCheck() {
    jobs_.run([records = std::move(credentialChecks_.front().records)](
                  std::stop_token) { return missingCredentialKeys(records); },
              [this](std::set<std::string> missing) {
                  auto then = std::move(credentialChecks_.front().then);
                  credentialChecks_.pop_front();
                  if (!credentialChecks_.empty()) startCredentialCheck();
                  then(std::move(missing));
              });
}

ConnectionCatalog::~ConnectionCatalog() {
    cloudSync_->onConnectionsChanged = nullptr;
    // Closes the way back from queued writes too: what they post after this is dropped unread.
    jobs_.stopAll();
}

void ConnectionCatalog::setLibraryConnections(std::vector<AccountConnectionRecord> value) {
    library_ = std::make_shared<const std::vector<AccountConnectionRecord>>(std::move(value));
    changed.emit(Property::libraryConnections);
}

void ConnectionCatalog::setActionErrorMessage(std::optional<std::string> value) {
    actionErrorMessage_ = std::move(value);
    changed.emit(Property::actionErrorMessage);
}

void ConnectionCatalog::setSnapshots(std::map<Uuid, ConnectionUsageSnapshot> value) {
    snapshots_ = std::move(value);
    snapshotChanged.emit(std::nullopt);
    changed.emit(Property::snapshots);
}

void ConnectionCatalog::setSnapshot(const Uuid& id, ConnectionUsageSnapshot snapshot) {
    snapshots_[id] = std::move(snapshot);
    snapshotChanged.emit(id);
    changed.emit(Property::snapshots);
}

void ConnectionCatalog::eraseSnapshot(const Uuid& id) {
    if (snapshots_.erase(id) == 0) return;
    snapshotChanged.emit(id);
    changed.emit(Property::snapshots);
}

Date ConnectionCatalog::now() const { return now_(); }

std::vector<AccountConnectionRecord> ConnectionCatalog::connections() const {
    std::vector<AccountConnectionRecord> supported;
    for (const auto& record : *library_) {
        if (AccountConnectionRecord::isSupportedProvider(record.providerRaw)) supported.push_back(record);
    }
    return supported;
}

std::optional<AccountConnectionRecord> ConnectionCatalog::connection(const Uuid& id) const {
    for (const auto& record : *library_) {
        if (record.id == id && AccountConnectionRecord::isSupportedProvider(record.providerRaw)) return record;
    }
    return std::nullopt;
}

void ConnectionCatalog::persistLibrary() { storeLibrary({}); }

void ConnectionCatalog::storeLibrary(PublishedPreferences with) {
    // Held: the sync controller may replace the library through the callback before it returns.
    const auto held = library_;
    const auto& records = *held;
    // While sync is on, the sync stores the library itself, in one write with its record of the
    // change: the two never disagree on disk, whenever the app ends.
    auto* synced = cloudSync_->libraryStore();
    // The list started from an unreadable library, so what it lacks was never removed by the
    // user: sync hears of the additions and edits only.
    const bool grown = libraryUnreadable_;
    if (synced) {
        synced->store(records, grown, std::move(with));
    } else {
        localStore_.store(records, grown, std::move(with));
        // Sync hears of it too (it keeps nothing while it is off).
        if (grown) {
            cloudSync_->libraryDidGrow(records);
        } else {
            cloudSync_->libraryDidChange(records);
        }
    }
    // A library the sync stores is the one it encoded, readable, and may still be on its way.
    if (grown) libraryUnreadable_ = !synced && storedLibraryUnreadable(widgetDefaults_);
}

std::set<std::string> ConnectionCatalog::missingCredentialKeys(const std::vector<AccountConnectionRecord>& records) {
    std::set<std::string> keys;
    auto cloud = std::make_shared<std::vector<AccountConnectionRecord>>();
    for (const auto& record : records) {
        if (record.cloudAccount) cloud->push_back(record);
    }
    const KeychainReadScope reads(credentialsOf(std::move(cloud)));
    for (const auto& record : records) {
        if (record.cloudAccount && !ConnectionSecrets::hasUsableCredentials(record)) keys.insert(inFlightKey(record));
    }
    return keys;
}

void ConnectionCatalog::handleSyncedLibraryChange() {
    // Only the ids and accounts are compared, never copies of the records: a record may be large,
    // and a library of them copied for each step cost many times the library itself. A stored
    // library is expected to hold each id once; should one repeat, the first record counts, as it
    // does everywhere else an id is looked up.
    using Accounts = std::map<Uuid, std::optional<std::string>>;
    const auto accountsOf = [](const std::vector<AccountConnectionRecord>& records) {
        Accounts accounts;
        for (const auto& record : records) {
            if (AccountConnectionRecord::isSupportedProvider(record.providerRaw))
                accounts.try_emplace(record.id, record.cloudAccount);
        }
        return accounts;
    };
    const Accounts previous = accountsOf(*library_);
    // The synced records of the library that stays active: one that is gone once the change is read
    // was removed on another computer (or replaced by its twin), and its credential here goes with it.
    const auto account = cloudSync_->libraryStore() ? AccountConnectionRecord::activeCloudAccount() : std::nullopt;
    std::vector<AccountConnectionRecord> synced;
    if (account) {
        for (const auto& record : *library_) {
            if (record.cloudAccount == account && !record.usesLegacyCredentials) synced.push_back(record.withoutName());
        }
    }
    // The old records go before the new ones are read (nothing reads them meanwhile): with large
    // records the two libraries together cost twice the memory.
    library_ = std::make_shared<const std::vector<AccountConnectionRecord>>();
    // The records the controller just stored are kept as they are, shared with their write: neither
    // decoded again from their text nor copied.
    auto justStored = cloudSync_->storedLibrary();
    StoredLibrary stored;
    if (!justStored) stored = readActiveLibrary(widgetDefaults_);
    libraryUnreadable_ = stored.unreadable;
    const Accounts current = accountsOf(justStored ? *justStored : stored.records);

    auto filtered = snapshots_;
    std::erase_if(filtered, [&](const auto& entry) {
        const auto found = current.find(entry.first);
        if (found == current.end()) return true;
        const auto before = previous.find(entry.first);
        return found->second != (before == previous.end() ? std::nullopt : before->second);
    });
    // In place before any signal: what a signal's observer reads is never the emptied library.
    library_ = justStored ? std::move(justStored)
                          : std::make_shared<const std::vector<AccountConnectionRecord>>(std::move(stored.records));
    if (filtered.size() != snapshots_.size()) setSnapshots(std::move(filtered));
    changed.emit(Property::libraryConnections);
    std::erase_if(synced, [&](const AccountConnectionRecord& record) { return current.contains(record.id); });
    forgetCredentials(std::move(synced));

    // In library order: what the check reads (the records without their names, which it never
    // reads) and what the answer needs of each.
    std::vector<AccountConnectionRecord> checked;
    std::vector<std::pair<Uuid, std::string>> keys;
    std::set<Uuid> arrivedOrMoved;
    for (const auto& record : *library_) {
        if (!AccountConnectionRecord::isSupportedProvider(record.providerRaw)) continue;
        checked.push_back(record.withoutName());
        keys.emplace_back(record.id, inFlightKey(record));
        const auto before = previous.find(record.id);
        if (before == previous.end() || before->second != record.cloudAccount) arrivedOrMoved.insert(record.id);
    }
    // The credential check reads the keyring, so the refreshes start from the main queue once it is
    // back (after the callback has returned, as the sync controller expects). The checks answer in
    // the order they were asked, so the keys in place are those of the change before this one.
    checkCredentials(std::move(checked), [this, keys = std::move(keys),
                                          arrivedOrMoved = std::move(arrivedOrMoved)](std::set<std::string> missing) {
        const auto previousWaiting = std::exchange(waitingCredentialKeys_, std::move(missing));
        std::vector<Uuid> chosen;
        std::set<Uuid> seen;
        for (const auto& [id, key] : keys) {
            if (!seen.insert(id).second) continue;
            const bool credentialsArrived = previousWaiting.contains(key) && !waitingCredentialKeys_.contains(key);
            if (arrivedOrMoved.contains(id) || credentialsArrived) chosen.push_back(id);
        }
        // The arrivals share one read of their credentials; the keyring backend reads them
        // together or alone, whichever costs it less.
        const std::set<Uuid> ids(chosen.begin(), chosen.end());
        auto records = std::make_shared<std::vector<AccountConnectionRecord>>();
        for (const auto& record : *library_) {
            if (ids.contains(record.id)) records->push_back(record.withoutName());
        }
        refreshSequentially(std::move(chosen), 0, credentialsOf(std::move(records)));
    });
}

void ConnectionCatalog::refreshSequentially(std::vector<Uuid> ids, std::size_t index,
                                            std::shared_ptr<KeychainBatch> credentials) {
    if (index >= ids.size()) return;
    const Uuid id = ids[index];
    performRefresh(id, credentials, jobs_.guarded([this, ids = std::move(ids), index, credentials]() mutable {
        refreshSequentially(std::move(ids), index + 1, std::move(credentials));
    }));
}

std::shared_ptr<KeychainBatch> ConnectionCatalog::credentialsOf(
    std::shared_ptr<const std::vector<AccountConnectionRecord>> records) {
    return std::make_shared<KeychainBatch>(
        [records = std::move(records)] { return ConnectionSecrets::refreshQueries(*records); });
}

// Adding, renaming and removing.

void ConnectionCatalog::saveConnection(UsageProvider provider, std::optional<ConnectionUsageSnapshot> snapshot,
                                       std::function<void(const AccountConnectionRecord&)> save, SaveDone done) {
    // The user's add: its note, its credential and the library that takes the record in are one change.
    const UserChanges::Scope add;
    setActionErrorMessage(std::nullopt);
    if (auto refusal = addRefusal()) {
        setActionErrorMessage(std::move(refusal));
        if (done) done(std::nullopt);
        return;
    }

    AccountConnectionRecord record;
    record.id = Uuid::random();
    record.providerRaw = std::string(rawValue(provider));
    record.createdAt = now();
    record.usesLegacyCredentials = false;
    record.cloudAccount = AccountConnectionRecord::activeCloudAccount();
    // Noted before the credential is stored: an add that a quit cuts short before its record is
    // stored is undone at the next start, never left as a credential no connection names. The
    // credential is stored only once the note has landed.
    const std::string note = credentialNoteKey(run_, record.id);
    widgetDefaults_->setData(note, *AccountConnectionRecord::encodeLibrary({record}));

    struct Pending {
        AccountConnectionRecord record;
        std::function<void(const AccountConnectionRecord&)> save;
        std::optional<ConnectionUsageSnapshot> snapshot;
        SaveDone done;
    };
    auto pending = std::make_shared<Pending>(Pending{record, std::move(save), std::move(snapshot), std::move(done)});
    const auto finish = [this, pending, poster = jobs_.poster()](StoredCredential stored) {
        pending->save = nullptr;  // the credentials it holds go now
        // `this` is reached only from the main queue, and only while the catalog lives. The library
        // store there belongs to the same add.
        poster.post([this, pending, stored = std::move(stored), add = UserChanges::current()]() mutable {
            const UserChanges::Carrying carrying(add);
            finishSave(std::move(pending->record), stored, std::move(pending->snapshot), pending->done);
        });
    };
    // The credential is stored on the credentials' Line once the note has landed: a keyring that
    // does not answer holds back the add (and later keyring work), never the writes of others.
    runAfterSharedStores(
        [&writer = writer_, line = credentials_, pending, finish] {
            writer.post(
                [pending, finish] {
                    StoredCredential stored;
                    try {
                        pending->save(pending->record);
                        stored = ConnectionSecrets::accountIdentity(pending->record);
                    } catch (...) {
                        stored = std::current_exception();
                    }
                    finish(std::move(stored));
                },
                line);
        },
        [suite = widgetDefaults_, finish] {
            // The note was refused: without it no credential is stored, and nothing was added.
            const auto owed = suite->owed();
            finish(std::make_exception_ptr(
                NoteNotStored(addRefusedMessage(owed ? owed->failure : PreferencesStoreFailure{}))));
        });
}

std::optional<std::string> ConnectionCatalog::addRefusal() const {
    // The library lives in the shared suite: a connection it cannot keep is not added at all. The
    // suite this catalog stores through is the one opened at start; it is not opened again here.
    if (!widgetDefaults_) {
        catalogLog().error("Refused to add a connection: the preferences database cannot be opened");
        return localized(kCannotStoreMessage);
    }
    // Nor while the disk refuses what the suite already owes: the new record would be owed too.
    if (const auto owed = widgetDefaults_->owed()) {
        catalogLog().error("Refused to add a connection: the shared preferences owe {} changes", Public(owed->changes));
        return addRefusedMessage(owed->failure);
    }
    return std::nullopt;
}

void ConnectionCatalog::runAfterSharedStores(std::function<void()> job, std::function<void()> ifRefused) {
    // In the suite's own order when it writes behind (behind the stores made before, on the writer
    // they share); else on the writer, behind the keyring changes queued before it.
    if (widgetDefaults_ && widgetDefaults_->writesBehind()) return widgetDefaults_->afterStored(job, ifRefused);
    writer_.post(std::move(job), credentials_);
}

bool ConnectionCatalog::reportFailedSave(const StoredCredential& stored, const SaveDone& done) {
    const auto* error = std::get_if<std::exception_ptr>(&stored);
    if (!error) return false;
    const auto message = describe(*error);
    setActionErrorMessage(message);
    catalogLog().error("Failed to save connection: {}", Public(message));
    if (done) done(std::nullopt);
    return true;
}

void ConnectionCatalog::finishSave(AccountConnectionRecord record, const StoredCredential& stored,
                                   std::optional<ConnectionUsageSnapshot> snapshot, const SaveDone& done) {
    if (reportFailedSave(stored, done)) return;
    takeUpStoredLibrary();
    auto answer = [&](std::optional<Uuid> id) {
        if (done) done(id);
    };
    // Named now, against the library as it is once the credential is stored.
    record.name = AccountConnectionRecord::uniqueName(
        record.providerRaw, AccountConnectionRecord::providerDisplayName(record.providerRaw), connections());
    record.accountIdentity = std::get<std::optional<std::string>>(stored);
    auto library = *library_;
    library.push_back(record);
    setLibraryConnections(std::move(library));
    persistLibrary();

    // The sync controller may keep an earlier connection of the same account in the new one's
    // place. The caller gets that connection, never the id of a record that is gone (the connect
    // sheet removes the connection it replaced when the ids differ).
    if (!connection(record.id)) {
        for (const auto& kept : connections()) {
            if (record.accountIdentity && kept.providerRaw == record.providerRaw &&
                kept.accountIdentity == record.accountIdentity) {
                reloadWeeklyUsage();
                return answer(kept.id);
            }
        }
    }

    if (!snapshot) {
        ConnectionUsageSnapshot loading;
        loading.isLoading = true;
        setSnapshot(record.id, std::move(loading));
        const Uuid id = record.id;
        jobs_.post([this, id] { refresh(id); });
    } else {
        setSnapshot(record.id, *snapshot);
        exportWidgetSnapshot(*snapshot, record);
    }
    reloadWeeklyUsage();
    answer(record.id);
}

void ConnectionCatalog::addMuseCodeConnection(const MuseCodeCredentials& credentials, const MuseCodeUsage& usage,
                                              SaveDone done) {
    auto snapshot = snapshotForMuseCode(usage, now(), currentLocale(), currentTimeZone());
    saveConnection(UsageProvider::musecode, std::move(snapshot), credentials, std::move(done));
}

void ConnectionCatalog::addOAuthConnection(const OAuthLoginResult& result, SaveDone done) {
    std::visit(
        [&](const auto& credentials) {
            using T = std::decay_t<decltype(credentials)>;
            UsageProvider provider = UsageProvider::codex;
            if constexpr (std::is_same_v<T, ClaudeCredentials>) provider = UsageProvider::claude;
            if constexpr (std::is_same_v<T, GrokCredentials>) provider = UsageProvider::grok;
            if constexpr (std::is_same_v<T, AntigravityCredentials>) provider = UsageProvider::antigravity;
            saveConnection(provider, std::nullopt, credentials, std::move(done));
        },
        result.credentials);
}

void ConnectionCatalog::reconnectConnection(const Uuid& id, UsageProvider provider,
                                            std::optional<ConnectionUsageSnapshot> snapshot,
                                            std::function<void(const AccountConnectionRecord&)> save, SaveDone done) {
    const UserChanges::Scope reconnect;
    const auto current = connection(id);
    // Nothing left to sign in again (removed meanwhile, or a record of a service this build does
    // not know): the sign-in still counts, as a connection of its own.
    if (!current || current->providerRaw != rawValue(provider)) {
        return saveConnection(provider, std::move(snapshot), std::move(save), std::move(done));
    }
    setActionErrorMessage(std::nullopt);
    if (!PreferencesSuite::shared()) {
        setActionErrorMessage(localized(kCannotStoreMessage));
        catalogLog().error("Refused to reconnect a connection: the preferences database cannot be opened");
        if (done) done(std::nullopt);
        return;
    }
    // The same key as before (a cloud connection's within its library), so the new credential
    // replaces the old one in place; single-account items are left for the connection's own key.
    AccountConnectionRecord renewed = *current;
    renewed.usesLegacyCredentials = false;
    writer_.post(
        [this, renewed, save = std::move(save), snapshot = std::move(snapshot), done = std::move(done),
         poster = jobs_.poster()]() mutable {
            StoredCredential stored;
            try {
                save(renewed);
                // A bare token an earlier sign-in kept beside the record is the old credential too.
                deleteKeychainItem(kKeychainService, renewed.tokenCredentialKey(), kKeychainAccessGroup);
                stored = ConnectionSecrets::accountIdentity(renewed);
            } catch (...) {
                stored = std::current_exception();
            }
            save = nullptr;  // the credentials it holds go now
            // The library store there belongs to the same reconnect.
            poster.post([this, renewed = std::move(renewed), stored = std::move(stored), snapshot = std::move(snapshot),
                         done = std::move(done), reconnect = UserChanges::current()]() mutable {
                const UserChanges::Carrying carrying(reconnect);
                finishReconnect(renewed, stored, std::move(snapshot), done);
            });
        },
        credentials_);
}

void ConnectionCatalog::finishReconnect(const AccountConnectionRecord& renewed, const StoredCredential& stored,
                                        std::optional<ConnectionUsageSnapshot> snapshot, const SaveDone& done) {
    if (reportFailedSave(stored, done)) return;
    takeUpStoredLibrary();
    auto answer = [&](std::optional<Uuid> id) {
        if (done) done(id);
    };
    const Uuid id = renewed.id;
    auto library = *library_;
    const auto found = std::find_if(library.begin(), library.end(), [&](const AccountConnectionRecord& r) {
        return r.id == id && r.cloudAccount == renewed.cloudAccount && r.providerRaw == renewed.providerRaw;
    });
    if (found == library.end()) {
        // Removed (here or by sync) while the credential was stored: what was written belongs to no one.
        writer_.post([renewed] { ConnectionSecrets::deleteCredentials(renewed); }, credentials_);
        catalogLog().notice("The reconnected connection was removed meanwhile; its new credential is dropped");
        return answer(std::nullopt);
    }
    const AccountConnectionRecord replaced = *found;
    const auto identity = std::get<std::optional<std::string>>(stored);
    // Everything else stays as it is now: a rename or a synced change made meanwhile included.
    found->usesLegacyCredentials = false;
    found->accountIdentity = identity;
    if (*found != replaced) {
        setLibraryConnections(std::move(library));
        persistLibrary();
    }
    // The single-account items held the credential just replaced; they go once the stored library
    // no longer points at them.
    if (replaced.usesLegacyCredentials)
        writer_.post([replaced] { ConnectionSecrets::deleteCredentials(replaced); }, credentials_);

    // As after an add, the sync controller may keep an earlier connection of the same account instead.
    if (!connection(id)) {
        reloadWeeklyUsage();
        for (const auto& kept : connections()) {
            if (identity && kept.providerRaw == renewed.providerRaw && kept.accountIdentity == identity) {
                return answer(kept.id);
            }
        }
        return answer(std::nullopt);
    }

    // A refresh under way fetched with the old credential: its outcome is dropped, and the refresh
    // below starts at once instead of waiting for it.
    ++renewals_[id];
    const auto key = inFlightKey(renewed);
    refreshingIDs_.erase(key);
    // A cloud connection may have been waiting for credentials on this computer: now it has them.
    waitingCredentialKeys_.erase(key);
    if (renewed.cloudAccount) cloudSync_->refreshStatus();
    if (snapshot) {
        setSnapshot(id, *snapshot);
        exportWidgetSnapshot(*snapshot, *connection(id));
    } else {
        refresh(id);
    }
    reloadWeeklyUsage();
    answer(id);
}

std::uint64_t ConnectionCatalog::renewalsOf(const Uuid& id) const {
    const auto found = renewals_.find(id);
    return found == renewals_.end() ? 0 : found->second;
}

void ConnectionCatalog::renameConnection(const Uuid& id, const std::string& name) {
    takeUpStoredLibrary();
    const UserChanges::Scope rename;
    const auto trimmed = trimWhitespaceAndNewlines(name);
    if (trimmed.empty()) return;
    auto library = *library_;
    const auto found = std::find_if(library.begin(), library.end(), [&](const AccountConnectionRecord& r) {
        return r.id == id && AccountConnectionRecord::isSupportedProvider(r.providerRaw);
    });
    if (found == library.end()) return;
    found->name = trimmed;
    setLibraryConnections(std::move(library));
    persistLibrary();
    reloadWeeklyUsage();
}

void ConnectionCatalog::removeConnection(const Uuid& id) {
    takeUpStoredLibrary();
    const UserChanges::Scope removal;
    const auto record = connection(id);
    if (!record) return;
    // Noted, then the library stored without the record, then its credential deleted once that
    // store has landed: cut short anywhere (a kill, a quit that leaves a refused store behind), the
    // next start finds the record with its credential (the library never landed) or neither (the
    // note finishes the deletion).
    noteCredentials({*record});
    auto library = *library_;
    std::erase_if(library, [&](const AccountConnectionRecord& r) { return r.id == id; });
    setLibraryConnections(std::move(library));
    eraseSnapshot(id);
    clearWidgetSnapshot(*record);
    persistLibrary();
    deleteCredentialsOnceStored({*record});
    reloadWeeklyUsage();
}

void ConnectionCatalog::noteCredentials(const std::vector<AccountConnectionRecord>& records) {
    if (!widgetDefaults_) return;
    for (const auto& record : records)
        widgetDefaults_->setData(credentialNoteKey(run_, record.id), *AccountConnectionRecord::encodeLibrary({record}));
}

void ConnectionCatalog::deleteCredentialsOnceStored(std::vector<AccountConnectionRecord> records) {
    // Once the library without the records has landed their removal is kept whatever happens to the
    // deletion (the notes finish it at the next start), so the deletion carries none of the user's
    // change: a quit that stops it loses nothing of theirs.
    runAfterSharedStores([&writer = writer_, line = credentials_, records = std::move(records)] {
        writer.post(
            [records] {
                for (const auto& record : records) {
                    try {
                        ConnectionSecrets::deleteCredentials(record);
                    } catch (...) {
                        catalogLog().error("Failed to clear credentials: {}",
                                           Public(describe(std::current_exception())));
                    }
                }
            },
            line, {});
    });
}

void ConnectionCatalog::forgetCredentials(std::vector<AccountConnectionRecord> dropped) {
    if (dropped.empty()) return;
    // The library without them was handed to the writer before this: their credentials go once it
    // has landed (behind a refusal, they wait with it), and the notes settle a kill meanwhile as
    // they do for a removal made here.
    noteCredentials(dropped);
    deleteCredentialsOnceStored(std::move(dropped));
}

void ConnectionCatalog::watchForLibrariesStoredElsewhere() {
    if (!widgetDefaults_) return;
    const auto mainThread = std::this_thread::get_id();
    // The watching thread may be announcing while the catalog goes: it reaches the catalog only
    // through the main queue, whose posts end with it.
    libraryWatch_ = widgetDefaults_->changed.connectScoped(
        [this, mainThread, flag = libraryStoredElsewhere_, poster = jobs_.poster()](const std::string& key) {
            // This catalog's own stores announce themselves on the main thread; what is announced on
            // another is what another program stored (or a store dropped as invalid, the stored
            // value back).
            if (std::this_thread::get_id() == mainThread || !isLibraryKey(key)) return;
            *flag = true;
            poster.post([this] { takeUpStoredLibrary(); });
        });
}

void ConnectionCatalog::takeUpStoredLibrary() {
    if (!libraryStoredElsewhere_->exchange(false)) return;
    // While sync is on, the library is the sync's to store and to read again.
    if (cloudSync_->libraryStore()) return;
    catalogLog().notice("Another program stored the connection library; taking it up before the next change");
    handleSyncedLibraryChange();
}

// The widget's keys and reload requests are written on the background writer: each write syncs the
// disk and may wait for the database lock, and the main thread waits for neither.

void ConnectionCatalog::clearWidgetSnapshot(const AccountConnectionRecord& connection) {
    if (!widgetDefaults_) return;
    writer_.post([suite = widgetDefaults_, prefix = connection.credentialKeyPrefix()] {
        suite->transaction([&](PreferencesSuite& each) {
            for (const char* name : kExportedKeyNames) each.remove(prefix + name);
        });
    });
}

void ConnectionCatalog::reloadWeeklyUsage() {
    writer_.post([reload = reloadTimelines_] { reload(kWeeklyUsageWidgetKind); });
}

// Refreshing.

void ConnectionCatalog::refreshAll(bool force, std::function<void()> done) {
    if (force) {
        jobs_.post([this] { cloudSync_->syncNow(); });
    }
    // The library itself when every connection is refreshed (the usual case): it is never changed
    // in place, and copying thousands of records held the GUI thread at the start of every pass.
    const bool allSupported =
        std::all_of(library_->begin(), library_->end(), [](const AccountConnectionRecord& record) {
            return AccountConnectionRecord::isSupportedProvider(record.providerRaw);
        });
    auto shared = allSupported ? library_ : std::make_shared<const std::vector<AccountConnectionRecord>>(connections());
    if (shared->empty()) {
        if (done) done();
        return;
    }
    announceWidgetRefresh(true);
    auto remaining = std::make_shared<std::size_t>(shared->size());
    auto exported = std::make_shared<bool>(false);
    auto finished = std::make_shared<std::function<void()>>(std::move(done));
    // One reload request once every connection has settled, behind all of the pass's exports on
    // the writer: the host then looks at a complete set.
    auto credentials = credentialsOf(shared);
    startRefreshes(std::move(shared), 0, std::move(credentials), [this, remaining, exported, finished](bool didExport) {
        *exported = *exported || didExport;
        if (--*remaining > 0) return;
        announceWidgetRefresh(false);
        if (*exported) reloadWeeklyUsage();
        if (*finished) (*finished)();
    });
}

void ConnectionCatalog::startRefreshes(std::shared_ptr<const std::vector<AccountConnectionRecord>> records,
                                       std::size_t from, std::shared_ptr<KeychainBatch> credentials,
                                       std::function<void(bool exported)> settled) {
    // A library of thousands starts its refreshes a batch per turn: all at once held the window
    // for as long as the whole library took. A connection removed meanwhile settles at once.
    const std::size_t to = std::min(records->size(), from + kRefreshStartBatch);
    for (std::size_t i = from; i < to; ++i) startRefresh((*records)[i].id, credentials, settled);
    if (to == records->size()) return;
    jobs_.post([this, records = std::move(records), to, credentials = std::move(credentials),
                settled = std::move(settled)]() mutable {
        startRefreshes(std::move(records), to, std::move(credentials), std::move(settled));
    });
}

void ConnectionCatalog::refresh(const Uuid& connectionID, std::function<void()> done) {
    performRefresh(connectionID, std::move(done));
}

void ConnectionCatalog::performRefresh(const Uuid& connectionID, std::function<void()> done) {
    performRefresh(connectionID, nullptr, std::move(done));
}

void ConnectionCatalog::performRefresh(const Uuid& connectionID, std::shared_ptr<KeychainBatch> credentials,
                                       std::function<void()> done) {
    // Alone, a refresh asks the widgets to look as soon as its export has landed.
    startRefresh(connectionID, std::move(credentials), [this, done = std::move(done)](bool didExport) {
        if (didExport) reloadWeeklyUsage();
        if (done) done();
    });
}

void ConnectionCatalog::setWidgetRefreshInterval(std::optional<double> seconds) { widgetRefreshInterval_ = seconds; }

void ConnectionCatalog::announceWidgetRefresh(bool started) {
    if (!widgetDefaults_) return;
    writer_.post([suite = widgetDefaults_, started, at = now(), interval = widgetRefreshInterval_] {
        if (started) {
            writeAppRefreshStarted(*suite, at, interval);
        } else {
            writeAppRefreshEnded(*suite);
        }
    });
}

void ConnectionCatalog::startRefresh(const Uuid& connectionID, std::shared_ptr<KeychainBatch> credentials,
                                     std::function<void(bool exported)> done) {
    const auto record = connection(connectionID);
    if (!record) {
        done(false);
        return;
    }
    const auto key = inFlightKey(*record);
    if (!refreshingIDs_.insert(key).second) {
        done(false);
        return;
    }
    const auto existing = snapshots_.find(record->id);
    ConnectionUsageSnapshot working = existing == snapshots_.end() ? ConnectionUsageSnapshot{} : existing->second;
    working.isLoading = true;
    working.errorMessage.reset();
    working.failureKind = UsageFailureKind::other;
    setSnapshot(record->id, working);
    startWorker(*record, std::move(working), key, std::move(credentials), std::move(done));
}

void ConnectionCatalog::startWorker(const AccountConnectionRecord& connection, ConnectionUsageSnapshot loading,
                                    std::string key, std::shared_ptr<KeychainBatch> credentials,
                                    std::function<void(bool exported)> done) {
    jobs_.run(
        [this, connection, credentials = std::move(credentials)](std::stop_token stop) {
            RefreshOutcome outcome;
            // The credential check and the fetch after it read each credential once between them.
            const KeychainReadScope reads(credentials);
            try {
                // A cloud connection's credentials may not have arrived on this computer yet.
                if (connection.cloudAccount && !ConnectionSecrets::hasUsableCredentials(connection)) {
                    return RefreshOutcome{WaitingForCredentials{}};
                }
                if (!fetch_) throw CancelledError();
                outcome = fetch_(connection, stop);
            } catch (...) {
                outcome = std::current_exception();
            }
            return outcome;
        },
        [this, connection, loading = std::move(loading), key = std::move(key), done = std::move(done),
         renewals = renewalsOf(connection.id)](RefreshOutcome outcome) {
            // Fetched with a credential a reconnect has replaced since: the refresh it started tells.
            if (renewalsOf(connection.id) != renewals) return done(false);
            const bool exported = applyRefreshResult(connection, loading, key, outcome);
            done(exported);
        });
}

bool ConnectionCatalog::applyRefreshResult(const AccountConnectionRecord& connection,
                                           const ConnectionUsageSnapshot& loadingSnapshot,
                                           const std::string& inFlightKey, const RefreshOutcome& outcome) {
    // Read in place: a copy of the library per result made a full refresh of N connections cost N².
    bool exported = false;
    const bool stillThere = std::any_of(library_->begin(), library_->end(), [&](const AccountConnectionRecord& r) {
        return r.id == connection.id && r.cloudAccount == connection.cloudAccount &&
               AccountConnectionRecord::isSupportedProvider(r.providerRaw);
    });
    if (std::holds_alternative<WaitingForCredentials>(outcome)) {
        if (stillThere) {
            auto waiting = loadingSnapshot;
            waiting.isLoading = false;
            waiting.errorMessage = localized(kWaitingMessage);
            setSnapshot(connection.id, std::move(waiting));
        }
        if (stillThere) cloudSync_->credentialsMissing(connection);
    } else if (stillThere) {
        if (connection.cloudAccount) cloudSync_->credentialsFound(connection);
        if (const auto* snapshot = std::get_if<ConnectionUsageSnapshot>(&outcome)) {
            setSnapshot(connection.id, *snapshot);
            exportWidgetSnapshot(*snapshot, connection);
            exported = true;
        } else {
            const auto& error = std::get<std::exception_ptr>(outcome);
            auto kept = loadingSnapshot;
            kept.isLoading = false;
            if (isCancellation(error)) {
                setSnapshot(connection.id, std::move(kept));
            } else {
                const auto message = describe(error);
                kept.errorMessage = message;
                kept.failureKind = usageFailureKind(error);
                setSnapshot(connection.id, std::move(kept));
                catalogLog().error("Refresh failed for {}: {}", Public(connection.providerRaw), Public(message));
            }
        }
    }
    refreshingIDs_.erase(inFlightKey);
    return exported;
}

void ConnectionCatalog::exportWidgetSnapshot(const ConnectionUsageSnapshot& snapshot,
                                             const AccountConnectionRecord& connection) {
    writer_.post([suite = widgetDefaults_, snapshot, connection] {
        tallimo::exportWidgetSnapshot(suite.get(), snapshot, connection);
    });
}

// Demo mode.

const std::vector<AccountConnectionRecord>& ConnectionCatalog::demoConnections() {
    static const std::vector<AccountConnectionRecord> records = [] {
        const auto cloudAccount = AccountConnectionRecord::activeCloudAccount();
        std::vector<AccountConnectionRecord> list;
        int index = 0;
        for (const auto provider : demoServices()) {
            ++index;
            const std::string raw(rawValue(provider));
            AccountConnectionRecord record;
            record.id = *Uuid::parse("00000000-0000-4000-8000-00000000000" + std::to_string(index));
            record.providerRaw = raw;
            record.name = AccountConnectionRecord::providerDisplayName(raw);
            record.createdAt = Date::fromUnix(0);
            record.usesLegacyCredentials = false;
            record.cloudAccount = cloudAccount;
            list.push_back(std::move(record));
        }
        return list;
    }();
    return records;
}

ConnectionUsageSnapshot ConnectionCatalog::demoSnapshot(const AccountConnectionRecord& connection, Date now) {
    const auto provider = usageProviderFromRaw(connection.providerRaw);
    if (!provider) return ConnectionUsageSnapshot{};
    const auto demo = serviceEntry(*provider).demoSnapshot;
    return demo ? demo(now, currentLocale(), currentTimeZone()) : ConnectionUsageSnapshot{};
}

}  // namespace tallimo
