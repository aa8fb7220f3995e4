#include "core/app/sync/SyncedLibraryStore.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include "core/app/sync/ConnectionSyncEngine.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Json.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/PreferencesProblems.h"
#include "core/platform/ProcessMemory.h"
#include "core/platform/Uuid.h"
#include "core/services/providers/KeychainStore.h"

#include "core/app/sync/CloudConnectionSyncSupport.h"

namespace tallimo {

using namespace sync_detail;

struct SyncedLibraryStore::StoreState {
    std::mutex mutex;
    /// Rows whose latest write failed: a send of their records waits until they are stored.
    std::set<std::string> unstored;
    /// Tells this run's writes apart from what an earlier run left.
    const std::string session = Uuid::random().uuidString();
    std::uint64_t stores = 0;
    /// The newest write whose transaction has begun on the writer.
    std::uint64_t begun = 0;
    /// A write failed and none has landed since.
    bool failing = false;
    /// Writes on their way, by account: a refused one is counted until the main thread has taken
    /// back what it owes.
    std::map<std::string, int> pending;
};

namespace {

// From this many bytes of values on, the room a write took is handed back once it is stored.
constexpr std::size_t kLargeStore = 1024 * 1024;

// Where a fetch's write of the library stands on the writer.
constexpr int kQueued = 0;
constexpr int kBegun = 1;
constexpr int kSuperseded = 2;

// Thrown inside a write's transaction so that a refused value rolls the whole write back.
struct StoreRefused {};

enum class StoredForm { none, rows, single };

ConnectionSyncDocument readDocument(const PreferencesSuite& suite, const std::optional<std::string>& account,
                                    StoredForm& form) {
    ConnectionSyncDocument document;
    form = StoredForm::none;
    const auto prefix = rowPrefix(account);
    if (const auto header = suite.data(prefix + kHeaderRow)) {
        form = StoredForm::rows;
        document.decodeHeader(*header);
        // The stored rows and those still on their way, in the order they were written.
        const auto entryPrefix = prefix + kEntryRow;
        for (const auto& key : suite.keys()) {
            if (!key.starts_with(entryPrefix)) continue;
            const auto bytes = suite.data(key);
            if (!bytes) continue;
            document.entries.emplace(key.substr(entryPrefix.size()), ConnectionSyncDocument::decodedEntry(*bytes));
        }
    } else if (const auto bytes = suite.data(documentKey(account))) {
        // The one value earlier versions stored.
        form = StoredForm::single;
        document = ConnectionSyncDocument::decoded(*bytes);
    }
    return document;
}

}  // namespace

SyncedLibraryStore::SyncedLibraryStore(Sync& sync, MainQueue& mainQueue, Clock& clock, BackgroundWriter& writer,
                                       std::shared_ptr<PreferencesSuite> defaults)
    : sync_(sync),
      mainQueue_(mainQueue),
      clock_(clock),
      writer_(writer),
      defaults_(std::move(defaults)),
      state_(std::make_shared<StoreState>()) {
    // A write the suite refused (a full disk) is shown with its reason, as the failure of the
    // newest write begun by then.
    if (defaults_) {
        storeFailures_ = defaults_->storeFailed.connectScoped(
            [this, state = state_, poster = posts_.poster()](const PreferencesStoreFailure& failure) {
                std::uint64_t store = 0;
                {
                    std::lock_guard lock(state->mutex);
                    store = state->begun;
                }
                poster.post([this, failure, store] { preferencesNotStored(failure, store); });
            });
    }
}

SyncedLibraryStore::~SyncedLibraryStore() = default;

ConnectionSyncDocument SyncedLibraryStore::storedDocument(const PreferencesSuite& suite,
                                                          const std::optional<std::string>& account) {
    StoredForm form;
    return readDocument(suite, account, form);
}

void SyncedLibraryStore::store(const std::vector<AccountConnectionRecord>& records, bool grown,
                               PublishedPreferences with) {
    for (auto& [key, value] : with) loaded_.with.insert_or_assign(key, std::move(value));
    // The sync notes what the change means for the document first: its rows are written with the
    // library, through write().
    sync_.libraryChanging(records, grown);
}

bool SyncedLibraryStore::load(const std::optional<std::string>& account) {
    // What a write of the document loaded still owes stays with its account, whichever is loaded
    // now: the rows on disk lack what the disk refused.
    activationOwed_ = false;
    if (documentAccount_ == account && owes(account)) return false;
    if (owes(documentAccount_)) hold();
    if (takeHeld(account)) return false;
    StoredForm form = StoredForm::none;
    Books read;
    if (defaults_) read.document = readDocument(*defaults_, account, form);
    if (form == StoredForm::rows) read.storedHeader = read.document.headerState();
    read.storedLastSynced = read.document.lastSynced;
    read.oldDocumentStored = form == StoredForm::single;
    read.documentMigrated = read.oldDocumentStored;
    loaded_ = std::move(read);
    documentAccount_ = account;
    return loaded_.oldDocumentStored;
}

void SyncedLibraryStore::storeLeftBehind() {
    for (auto& [key, held] : held_) {
        if (key.empty() || !held.owesWrites()) continue;
        {
            // One on its way tells how it ended first (a refused one is then owed again).
            std::lock_guard lock(state_->mutex);
            const auto found = state_->pending.find(key);
            if (found != state_->pending.end() && found->second > 0) continue;
        }
        // Written as the account's own write would write it, with the document held in place
        // meanwhile; nothing of the loaded account is touched or shown.
        const auto home = std::exchange(documentAccount_, std::optional<std::string>(key));
        const bool keepAside = std::exchange(keepAside_, false);
        const bool activationOwed = std::exchange(activationOwed_, false);
        std::swap(loaded_, held);
        storingLeftBehind_ = true;
        try {
            write(loaded_.libraryOwed || !loaded_.with.empty() ? documentLibrary() : nullptr);
        } catch (...) {
            syncLog().error("The sync document of a folder left behind could not be stored");
        }
        storingLeftBehind_ = false;
        std::swap(loaded_, held);
        documentAccount_ = home;
        keepAside_ = keepAside;
        activationOwed_ = activationOwed;
    }
}

bool SyncedLibraryStore::owesLeftBehind() const {
    return std::any_of(held_.begin(), held_.end(), [this](const auto& held) {
        return owes(held.first.empty() ? std::nullopt : std::optional<std::string>(held.first));
    });
}

bool SyncedLibraryStore::owes(const std::optional<std::string>& account) const {
    {
        std::lock_guard lock(state_->mutex);
        const auto found = state_->pending.find(account.value_or(std::string()));
        if (found != state_->pending.end() && found->second > 0) return true;
    }
    if (account == documentAccount_) return loaded_.owesWrites() || activationOwed_;
    const auto held = held_.find(account.value_or(std::string()));
    return held != held_.end() && held->second.owesWrites();
}

void SyncedLibraryStore::hold() {
    held_[documentAccount_.value_or(std::string())] = std::move(loaded_);
    loaded_ = Books{};
}

bool SyncedLibraryStore::takeHeld(const std::optional<std::string>& account) {
    const auto found = held_.find(account.value_or(std::string()));
    if (found == held_.end()) return false;
    loaded_ = std::move(found->second);
    held_.erase(found);
    documentAccount_ = account;
    return true;
}

void SyncedLibraryStore::writeRefused(const std::optional<std::string>& account, const std::vector<std::string>& rows,
                                      bool hadLibrary, bool activated, PublishedPreferences with) {
    {
        std::lock_guard lock(state_->mutex);
        --state_->pending[account.value_or(std::string())];
    }
    const auto entryPrefix = rowPrefix(account) + kEntryRow;
    const auto remark = [&](Books& books) {
        for (const auto& row : rows) {
            if (row.starts_with(entryPrefix)) books.document.changed.insert(row.substr(entryPrefix.size()));
        }
        // Owed again, unless a later store handed newer ones.
        for (auto& [key, value] : with) books.with.try_emplace(key, std::move(value));
    };
    if (account == documentAccount_) {
        remark(loaded_);
        loaded_.storedHeader.reset();
        if (hadLibrary) loaded_.libraryOwed = true;
        // Only while sync is still on for it: a switch-off meanwhile made the local library active.
        if (activated && sync_.syncOn() && sync_.syncAccount() == account) activationOwed_ = true;
    } else if (const auto held = held_.find(account.value_or(std::string())); held != held_.end()) {
        remark(held->second);
        held->second.storedHeader.reset();
        if (hadLibrary) held->second.libraryOwed = true;
    }
}

void SyncedLibraryStore::encodeChangedRows() {
    const auto entryPrefix = rowPrefix(documentAccount_) + kEntryRow;
    for (const auto& name : loaded_.document.changed) {
        const auto found = loaded_.document.entries.find(name);
        std::optional<PreferenceValue> row;
        if (found != loaded_.document.entries.end())
            row = PreferenceValue{PreferenceValue::Data{ConnectionSyncDocument::encodedEntry(found->second)}};
        loaded_.encodedRows.insert_or_assign(entryPrefix + name, std::move(row));
    }
    loaded_.document.changed.clear();
}

SyncedLibraryStore::Library SyncedLibraryStore::documentLibrary() const {
    const auto inPlace = loaded_.document.activeConnectionsInPlace();
    auto records = std::make_shared<std::vector<AccountConnectionRecord>>();
    records->reserve(inPlace.size());
    for (const auto* record : inPlace) records->push_back(*record);
    return records;
}

void SyncedLibraryStore::write(Library library, const Write& how) {
    const bool hasLibrary = library != nullptr;
    if (!defaults_) {
        loaded_.document.changed.clear();
        loaded_.encodedRows.clear();
        sync_.documentStateChanged();
        return;
    }
    const auto prefix = rowPrefix(documentAccount_);
    const auto entryPrefix = prefix + kEntryRow;
    // Encoded before anything is handed over: what encoding refuses stores nothing, and the caller
    // hears of it. Rows a fetch's earlier pages encoded go too, unless their entry changed since.
    encodeChangedRows();
    PublishedPreferences values;
    std::string libraryKey;
    // The library to encode on the writer (writing the text of a large one held the GUI thread
    // long); its records are shared with the catalog, which only reads them.
    Library later;
    if (library) {
        libraryKey = "icloud." + documentAccount_.value_or("-") + ".connections";
        for (const auto& record : *library) {
            if (!std::isfinite(record.createdAt.secondsSinceReferenceDate))
                throw std::invalid_argument("a connection date is not a finite number");
        }
        if (how.publishLibrary) {
            auto bytes = AccountConnectionRecord::encodeLibrary(*library);
            if (!bytes) throw std::invalid_argument("a connection could not be encoded");
            values.emplace(libraryKey, PreferenceValue{PreferenceValue::Data{std::move(*bytes)}});
        } else {
            later = std::move(library);
        }
    }
    std::vector<std::string> rows;
    for (auto& [key, value] : loaded_.encodedRows) {
        rows.push_back(key);
        values.insert_or_assign(key, std::move(value));
    }
    loaded_.encodedRows.clear();
    if (how.activate) {
        values.emplace(kActiveCloudAccountKey, PreferenceValue{*how.activate});
        activationOwed_ = false;
    }
    if (loaded_.oldDocumentStored) values.emplace(documentKey(documentAccount_), std::nullopt);
    // What goes with this account's library lands in its transaction. A fetch's write, whose library
    // a newer write may stand in for (see below), takes none: they wait for a write that keeps its
    // library.
    PublishedPreferences carried;
    if (hasLibrary && !(later && how.holdEngine && !how.activate && !keepAside_)) {
        carried = std::exchange(loaded_.with, {});
        for (const auto& [key, value] : carried) values.insert_or_assign(key, value);
    }
    // The header when more than the time of the last sync changed, or with other rows: a sync that
    // only found the library up to date writes nothing, and its time goes with the next change.
    const bool headerChanged = !loaded_.storedHeader || !loaded_.document.headerStateIs(*loaded_.storedHeader);
    if (headerChanged || loaded_.documentReplaced ||
        ((!values.empty() || later) && loaded_.document.lastSynced != loaded_.storedLastSynced)) {
        values.emplace(prefix + kHeaderRow, PreferenceValue{PreferenceValue::Data{loaded_.document.encodedHeader()}});
        rows.push_back(prefix + kHeaderRow);
    }
    // A document held aside for a folder left behind is not the one shown.
    if (!storingLeftBehind_) sync_.documentStateChanged();
    if (values.empty() && !later) return;
    const std::string stampKey = prefix + kStampRow;
    std::uint64_t number = 0;
    {
        std::lock_guard lock(state_->mutex);
        number = ++state_->stores;
        ++state_->pending[documentAccount_.value_or(std::string())];
    }
    values.emplace(stampKey, PreferenceValue{state_->session + ":" + std::to_string(number)});
    const bool replace = loaded_.documentReplaced;
    const bool keepAside = keepAside_;
    keepAside_ = false;
    std::size_t size = 0;
    if (later) {
        for (const auto& record : *later) size += record.name.size();
    }
    for (const auto& [key, value] : values) {
        if (const auto* data = value ? std::get_if<PreferenceValue::Data>(&value->value) : nullptr)
            size += data->bytes.size();
    }
    loaded_.document.changed.clear();
    if (headerChanged) loaded_.storedHeader = loaded_.document.headerState();
    loaded_.storedLastSynced = loaded_.document.lastSynced;
    loaded_.documentReplaced = false;
    loaded_.oldDocumentStored = false;
    if (hasLibrary) loaded_.libraryOwed = false;
    // Published at once (a load and the widget read them), stored behind on the writer together or
    // not at all. A library encoded on the writer is not published: the catalog is handed its
    // records, and nothing else in this process reads a synced library that is not being started.
    // Bytes already stored that do not decode are kept aside first only where the library may be
    // unreadable (the catalog's grown library, or at start): reading a large one back on every
    // write would cost its size again.
    // After a fetch, the engine's next operation waits for its library to land: fetches that come
    // faster than the writer stores would each queue a library of their own, the memory of all of
    // them at once. (A user's edit holds nothing: its send waits for its rows, whenStored.)
    ConnectionSyncEngine* held = later ? how.holdEngine : nullptr;
    if (held) held->hold();
    // One writer stores everything, and encoding and writing a large library takes a while: a
    // fetch's write of it that has not begun when a newer write of the same library is queued
    // writes only its rows, and leaves the library to the newer write, which holds what the fetch
    // brought. An edit's write (itself the whole library, with its rows in one transaction) then
    // waits for no other encode of the library. Only a fetch's write stands aside: an edit's,
    // an activation's and one that keeps unreadable bytes aside always write what they hold.
    if (hasLibrary) {
        if (supersedableStore_ && supersedableKey_ == libraryKey) {
            int queued = kQueued;
            supersedableStore_->compare_exchange_strong(queued, kSuperseded);
        }
        supersedableStore_.reset();
    }
    std::shared_ptr<std::atomic<int>> turn;
    if (later && how.holdEngine && !how.activate && !keepAside) {
        turn = std::make_shared<std::atomic<int>>(kQueued);
        supersedableStore_ = turn;
        supersedableKey_ = libraryKey;
    }
    // Whether this very transaction was stored, as the suite tells right after it ends: a later
    // write's stamp, published before it lands, must not pass for this one's.
    auto outcome = std::make_shared<std::optional<bool>>();
    defaults_->transactionLater(
        std::move(values),
        [libraryKey, entryPrefix, replace, keepAside, number, state = state_, turn = std::move(turn),
         later = std::move(later)](PreferencesSuite& suite, const PublishedPreferences& published) mutable {
            {
                std::lock_guard lock(state->mutex);
                state->begun = std::max(state->begun, number);
            }
            if (turn) {
                int queued = kQueued;
                if (!turn->compare_exchange_strong(queued, kBegun)) later.reset();
            }
            if (later && keepAside) {
                auto bytes = AccountConnectionRecord::encodeLibrary(*later);
                if (!bytes) throw StoreRefused{};
                if (!AccountConnectionRecord::writeLibrary(suite, libraryKey,
                                                           PreferenceValue{PreferenceValue::Data{std::move(*bytes)}}))
                    throw StoreRefused{};
            } else if (later) {
                // Encoded record by record twice, to count and then into its row: the text of a large
                // library is never held whole.
                std::size_t length = 2 + (later->empty() ? 0 : later->size() - 1);
                for (const auto& record : *later) length += compactJson(record.toJson()).size();
                const bool written =
                    suite.setDataStreamed(libraryKey, length, [&later](const PreferencesSuite::DataSink& sink) {
                        sink("[");
                        for (std::size_t i = 0; i < later->size(); ++i) {
                            if (i > 0) sink(",");
                            sink(compactJson((*later)[i].toJson()));
                        }
                        sink("]");
                    });
                if (!written) throw StoreRefused{};
            }
            later.reset();
            for (const auto& [key, value] : published) {
                const auto* data = value ? std::get_if<PreferenceValue::Data>(&value->value) : nullptr;
                const bool written =
                    key == libraryKey && keepAside ? AccountConnectionRecord::writeLibrary(suite, key, *value)
                    : data
                        ? suite.setDataStreamed(key, data->bytes.size(),
                                                [data](const PreferencesSuite::DataSink& sink) { sink(data->bytes); })
                    : value ? suite.set(key, *value)
                            : suite.remove(key);
                if (!written) throw StoreRefused{};
            }
            if (!replace) return;
            for (const auto& key : suite.keys()) {
                if (key.starts_with(entryPrefix) && !published.contains(key) && !suite.remove(key))
                    throw StoreRefused{};
            }
        },
        [outcome](bool stored) { *outcome = stored; });
    // Right behind it on the writer: whether it landed. The stamp it wrote tells, read from the disk
    // (or a later one of this run, when the suite stores at once rather than on the writer).
    writer_.post([this, defaults = defaults_, state = state_, stampKey, number, outcome, rows = std::move(rows),
                  hadLibrary = hasLibrary, activated = how.activate.has_value(), account = documentAccount_,
                  carried = std::move(carried), large = size >= kLargeStore, held, poster = posts_.poster()]() mutable {
        if (held) poster.post([this, held] { sync_.storeReleased(held); });
        // The room a large write's values took goes back to the system: kept by the allocator, it
        // would add to the next peak.
        if (large) releaseFreedMemory();
        const auto stored = defaults->string(stampKey).value_or(std::string());
        const auto prefix = state->session + ":";
        const bool landed = outcome->has_value()
                                ? **outcome
                                : stored.starts_with(prefix) && std::stoull(stored.substr(prefix.size())) >=
                                                                    static_cast<unsigned long long>(number);
        bool recovered = false;
        {
            std::lock_guard lock(state->mutex);
            for (const auto& row : rows) {
                if (landed)
                    state->unstored.erase(row);
                else
                    state->unstored.insert(row);
            }
            recovered = landed && std::exchange(state->failing, false);
            if (!landed) state->failing = true;
            // A refused write stays counted until the main thread has taken back what it owes.
            if (landed) --state->pending[account.value_or(std::string())];
        }
        if (recovered) poster.post([this, number] { this->recovered(number); });
        if (landed) return;
        syncLog().error("The sync document could not be stored");
        // `this` is reached only from the main queue, and only while the store lives.
        poster.post([this, rows = std::move(rows), hadLibrary, activated, account, number,
                     carried = std::move(carried)]() mutable {
            writeRefused(account, rows, hadLibrary, activated, std::move(carried));
            documentNotStored(number);
            retryLater();
        });
    });
}

void SyncedLibraryStore::retryLater() {
    // Stored again by itself (a change meanwhile stores it at once): one try per interval, until
    // one lands.
    retry_.start(kStoreRetrySeconds, [this] {
        sync_.storeOwed();
        storeLeftBehind();
    });
}

void SyncedLibraryStore::whenStored(const std::vector<std::string>& entries, std::function<void(bool stored)> then) {
    std::vector<std::string> rows;
    const auto entryPrefix = rowPrefix(documentAccount_) + kEntryRow;
    for (const auto& name : entries) rows.push_back(entryPrefix + name);
    // Behind every write queued so far.
    writer_.post([state = state_, rows = std::move(rows), poster = posts_.poster(), then = std::move(then)] {
        bool stored = true;
        {
            std::lock_guard lock(state->mutex);
            for (const auto& row : rows) stored = stored && !state->unstored.contains(row);
        }
        poster.post([then, stored] { then(stored); });
    });
}

void SyncedLibraryStore::documentNotStored(std::uint64_t store) {
    // Switched off meanwhile: the failure is no longer the sync's to show. A write the suite
    // refused is shown with its reason by preferencesNotStored().
    if (!sync_.syncRequested() || (defaults_ && defaults_->lastStoreFailure())) return;
    // As a failed write within a sync: the sync fails, and the next one reads the folder afresh.
    showFailure(localized(kUnreadableCache), store);
}

void SyncedLibraryStore::preferencesNotStored(const PreferencesStoreFailure& failure, std::uint64_t store) {
    if (!sync_.syncRequested()) return;
    showFailure(storeFailureMessage(failure), store);
}

void SyncedLibraryStore::showFailure(const std::string& text, std::uint64_t store) {
    // Heard of after a later write landed: what is stored has moved on past it.
    if (superseded(store)) return;
    failureShown_ = text;
    sync_.storeFailed(text, store);
}

void SyncedLibraryStore::recovered(std::uint64_t store) {
    landed_ = std::max(landed_, store);
    // A smaller write landed while what a refused one owed is still to be written: it goes now
    // (refused again, it is shown again and retried), instead of waiting for the next edit.
    if (owes(documentAccount_)) sync_.storeOwed();
    // What folders left behind owe waits for the retry: tried again now, while the disk may still
    // be short of room, its refusal would end the sync under way of the folder loaded now.
    if (!owes(documentAccount_) && !owesLeftBehind()) retry_.cancel();
    sync_.storeRecovered(std::exchange(failureShown_, std::nullopt));
}

}  // namespace tallimo
