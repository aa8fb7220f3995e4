#include "core/app/sync/CloudConnectionSyncController.h"

#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Json.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/ProcessMemory.h"

#include "core/app/sync/CloudConnectionSyncSupport.h"

// The sync's store: the only writer of the synced library and the rows of its document, each
// change in one transaction with the rows it came with. What a refused store owes stays with the
// account it belongs to until a later store lands it.

namespace tallimo {

using namespace sync_detail;

// The document, stored as rows: one per entry beside a header, written with the library they
// belong with.

struct CloudConnectionSyncController::StoreState {
    std::mutex mutex;
    /// Rows whose latest store failed: a send of their records waits until they are stored.
    std::set<std::string> unstored;
    /// Tells this run's stores apart from what an earlier run left.
    const std::string session = Uuid::random().uuidString();
    std::uint64_t stores = 0;
    /// A store failed and none has landed since.
    bool failing = false;
    /// Stores on their way, by account: a refused one is counted until the main thread has taken
    /// back what it owes.
    std::map<std::string, int> pending;
};

std::shared_ptr<CloudConnectionSyncController::StoreState> CloudConnectionSyncController::newStoreState() {
    return std::make_shared<StoreState>();
}

namespace {

// From this many bytes of values on, the room a store took is handed back once it is stored.
constexpr std::size_t kLargeStore = 1024 * 1024;

// Where a fetch's store of the library stands on the writer.
constexpr int kQueued = 0;
constexpr int kBegun = 1;
constexpr int kSuperseded = 2;

// Thrown inside a store's transaction so that a refused write rolls the whole store back.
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

ConnectionSyncDocument CloudConnectionSyncController::storedDocument(const PreferencesSuite& suite,
                                                                     const std::optional<std::string>& account) {
    StoredForm form;
    return readDocument(suite, account, form);
}

void CloudConnectionSyncController::loadDocument() {
    // Rows a failed store left unstored go first (under their own account), so nothing is lost
    // to the read below.
    if (!document_.changed.empty() || !encodedRows_.empty() || libraryOwed_ || libraryBehind_ || savePosted_) {
        try {
            saveNow();
        } catch (...) {
            syncLog().error("The sync document could not be stored before another was read");
        }
    }
    // What a store of the document held still owes stays with its account, whichever is loaded
    // now: the rows on disk lack what the disk refused.
    activationOwed_ = false;
    if (documentAccount_ == account_ && owes(account_)) {
        status_.lastSynced = document_.lastSynced;
        status_.pendingCount = static_cast<int>(document_.pendingCount());
        publish();
        return;
    }
    if (owes(documentAccount_)) holdDocument();
    if (takeHeldDocument()) return;
    StoredForm form = StoredForm::none;
    auto loaded = defaults_ ? readDocument(*defaults_, account_, form) : ConnectionSyncDocument{};
    document_ = std::move(loaded);
    documentAccount_ = account_;
    documentReplaced_ = false;
    libraryOwed_ = false;
    storedHeader_.reset();
    if (form == StoredForm::rows) storedHeader_ = document_.headerState();
    storedLastSynced_ = document_.lastSynced;
    oldDocumentStored_ = form == StoredForm::single;
    documentMigrated_ = oldDocumentStored_;
    status_.lastSynced = document_.lastSynced;
    status_.pendingCount = static_cast<int>(document_.pendingCount());
    publish();
    if (oldDocumentStored_) {
        // Into rows, in one transaction that also removes the single value.
        for (const auto& [name, entry] : document_.entries) document_.changed.insert(name);
        saveNow();
    }
}

void CloudConnectionSyncController::saveDocument() {
    status_.lastSynced = document_.lastSynced;
    status_.pendingCount = static_cast<int>(document_.pendingCount());
    publish();
    // Stored once the turn's events are handled: a burst of saves (a fetch's records, the engine's
    // state, the time of the sync) is one store, made after the event's own records are gone. A
    // store with a library (an edit) is made at once and takes these rows with it.
    if (savePosted_) return;
    savePosted_ = true;
    jobs_.post([this] {
        if (!savePosted_) return;
        try {
            saveNow();
        } catch (...) {
            reportFailure(std::current_exception(), false);
        }
    });
}

void CloudConnectionSyncController::saveNow() {
    // What a fetch under way merged goes with its library, which the catalog then hears of.
    if (libraryBehind_ && storesLibrary()) {
        savePosted_ = false;
        return applyDocumentToLibrary();
    }
    // A library whose store failed goes again with the rows (made the active one again when that
    // is what failed).
    if (activationOwed_ && storesLibrary()) return storeChanges(documentLibrary(), true);
    if (libraryOwed_ && storesLibrary()) return storeChanges(documentLibrary());
    // Sync switched off meanwhile: the account's own library, owed from a refused store, still
    // lands with its rows (under its own key, not the active one), so a quit never finds them
    // disagreeing.
    if (libraryOwed_ && documentAccount_ && !status_.syncRequested) return storeChanges(documentLibrary());
    storeChanges(nullptr);
}

void CloudConnectionSyncController::storeLeftBehind() {
    for (auto& [key, held] : heldDocuments_) {
        if (key.empty() || !(held.libraryOwed || !held.document.changed.empty() || !held.encodedRows.empty())) continue;
        {
            // One on its way tells how it ended first (a refused one is then owed again).
            std::lock_guard lock(storeState_->mutex);
            const auto found = storeState_->pending.find(key);
            if (found != storeState_->pending.end() && found->second > 0) continue;
        }
        // Stored as the account's own store would store it, through the same route, with the
        // document held in place meanwhile; nothing of the loaded account is touched or shown.
        const auto home = std::exchange(documentAccount_, std::optional<std::string>(key));
        const bool holdEngine = std::exchange(holdEngineForStore_, false);
        const bool keepAside = std::exchange(keepAside_, false);
        const bool activationOwed = std::exchange(activationOwed_, false);
        const bool posted = savePosted_;
        swapHeld(held);
        storingLeftBehind_ = true;
        try {
            storeChanges(libraryOwed_ ? documentLibrary() : nullptr);
        } catch (...) {
            syncLog().error("The sync document of a folder left behind could not be stored");
        }
        storingLeftBehind_ = false;
        swapHeld(held);
        documentAccount_ = home;
        holdEngineForStore_ = holdEngine;
        keepAside_ = keepAside;
        activationOwed_ = activationOwed;
        savePosted_ = posted;
    }
}

void CloudConnectionSyncController::swapHeld(HeldDocument& held) {
    std::swap(document_, held.document);
    std::swap(storedHeader_, held.storedHeader);
    std::swap(storedLastSynced_, held.storedLastSynced);
    std::swap(encodedRows_, held.encodedRows);
    std::swap(documentReplaced_, held.documentReplaced);
    std::swap(oldDocumentStored_, held.oldDocumentStored);
    std::swap(documentMigrated_, held.documentMigrated);
    std::swap(libraryOwed_, held.libraryOwed);
}

bool CloudConnectionSyncController::owesLeftBehind() const {
    return std::any_of(heldDocuments_.begin(), heldDocuments_.end(), [this](const auto& held) {
        return owes(held.first.empty() ? std::nullopt : std::optional<std::string>(held.first));
    });
}

bool CloudConnectionSyncController::storesLibrary() const {
    return status_.enabled && account_ && defaults_ && documentAccount_ == account_ &&
           (activeCloudAccount() == account_ || activationOwed_);
}

bool CloudConnectionSyncController::owes(const std::optional<std::string>& account) const {
    {
        std::lock_guard lock(storeState_->mutex);
        const auto found = storeState_->pending.find(account.value_or(std::string()));
        if (found != storeState_->pending.end() && found->second > 0) return true;
    }
    if (account == documentAccount_)
        return libraryOwed_ || activationOwed_ || !document_.changed.empty() || !encodedRows_.empty();
    const auto held = heldDocuments_.find(account.value_or(std::string()));
    return held != heldDocuments_.end() &&
           (held->second.libraryOwed || !held->second.document.changed.empty() || !held->second.encodedRows.empty());
}

void CloudConnectionSyncController::holdDocument() {
    auto& held = heldDocuments_[documentAccount_.value_or(std::string())];
    held.document = std::move(document_);
    held.storedHeader = storedHeader_;
    held.storedLastSynced = storedLastSynced_;
    held.encodedRows = std::move(encodedRows_);
    held.documentReplaced = documentReplaced_;
    held.oldDocumentStored = oldDocumentStored_;
    held.documentMigrated = documentMigrated_;
    held.libraryOwed = libraryOwed_;
    document_ = ConnectionSyncDocument{};
    encodedRows_.clear();
}

bool CloudConnectionSyncController::takeHeldDocument() {
    const auto found = heldDocuments_.find(account_.value_or(std::string()));
    if (found == heldDocuments_.end()) return false;
    auto held = std::move(found->second);
    heldDocuments_.erase(found);
    document_ = std::move(held.document);
    documentAccount_ = account_;
    storedHeader_ = held.storedHeader;
    storedLastSynced_ = held.storedLastSynced;
    encodedRows_ = std::move(held.encodedRows);
    documentReplaced_ = held.documentReplaced;
    oldDocumentStored_ = held.oldDocumentStored;
    documentMigrated_ = held.documentMigrated;
    libraryOwed_ = held.libraryOwed;
    status_.lastSynced = document_.lastSynced;
    status_.pendingCount = static_cast<int>(document_.pendingCount());
    publish();
    return true;
}

void CloudConnectionSyncController::storeEnded(const std::optional<std::string>& account,
                                               const std::vector<std::string>& rows, bool hadLibrary, bool activated) {
    {
        std::lock_guard lock(storeState_->mutex);
        --storeState_->pending[account.value_or(std::string())];
    }
    const auto entryPrefix = rowPrefix(account) + kEntryRow;
    const auto remark = [&](ConnectionSyncDocument& document) {
        for (const auto& row : rows) {
            if (row.starts_with(entryPrefix)) document.changed.insert(row.substr(entryPrefix.size()));
        }
    };
    if (account == documentAccount_) {
        remark(document_);
        storedHeader_.reset();
        if (hadLibrary) libraryOwed_ = true;
        // Only while sync is still on for it: a switch-off meanwhile made the local library active.
        if (activated && status_.enabled && account_ == account) activationOwed_ = true;
    } else if (const auto held = heldDocuments_.find(account.value_or(std::string())); held != heldDocuments_.end()) {
        remark(held->second.document);
        held->second.storedHeader.reset();
        if (hadLibrary) held->second.libraryOwed = true;
    }
}

void CloudConnectionSyncController::encodeChangedRows() {
    const auto entryPrefix = rowPrefix(documentAccount_) + kEntryRow;
    for (const auto& name : document_.changed) {
        const auto found = document_.entries.find(name);
        std::optional<PreferenceValue> row;
        if (found != document_.entries.end())
            row = PreferenceValue{PreferenceValue::Data{ConnectionSyncDocument::encodedEntry(found->second)}};
        encodedRows_.insert_or_assign(entryPrefix + name, std::move(row));
    }
    document_.changed.clear();
}

CloudConnectionSyncController::Library CloudConnectionSyncController::documentLibrary() const {
    const auto inPlace = document_.activeConnectionsInPlace();
    auto records = std::make_shared<std::vector<AccountConnectionRecord>>();
    records->reserve(inPlace.size());
    for (const auto* record : inPlace) records->push_back(*record);
    return records;
}

void CloudConnectionSyncController::storeChanges(Library library, bool activate, bool publishLibrary) {
    savePosted_ = false;
    const bool hasLibrary = library != nullptr;
    if (!defaults_) {
        document_.changed.clear();
        encodedRows_.clear();
        status_.lastSynced = document_.lastSynced;
        status_.pendingCount = static_cast<int>(document_.pendingCount());
        publish();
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
        if (publishLibrary) {
            auto bytes = AccountConnectionRecord::encodeLibrary(*library);
            if (!bytes) throw std::invalid_argument("a connection could not be encoded");
            values.emplace(libraryKey, PreferenceValue{PreferenceValue::Data{std::move(*bytes)}});
        } else {
            later = std::move(library);
        }
    }
    std::vector<std::string> rows;
    for (auto& [key, value] : encodedRows_) {
        rows.push_back(key);
        values.insert_or_assign(key, std::move(value));
    }
    encodedRows_.clear();
    if (activate) {
        values.emplace(kActiveCloudAccountKey, PreferenceValue{*account_});
        activationOwed_ = false;
    }
    if (oldDocumentStored_) values.emplace(documentKey(documentAccount_), std::nullopt);
    // The header when more than the time of the last sync changed, or with other rows: a sync that
    // only found the library up to date writes nothing, and its time goes with the next change.
    const bool headerChanged = !storedHeader_ || !document_.headerStateIs(*storedHeader_);
    if (headerChanged || documentReplaced_ ||
        ((!values.empty() || later) && document_.lastSynced != storedLastSynced_)) {
        values.emplace(prefix + kHeaderRow, PreferenceValue{PreferenceValue::Data{document_.encodedHeader()}});
        rows.push_back(prefix + kHeaderRow);
    }
    // A document held aside for a folder left behind is not the one shown.
    if (!storingLeftBehind_) {
        status_.lastSynced = document_.lastSynced;
        status_.pendingCount = static_cast<int>(document_.pendingCount());
        publish();
    }
    if (values.empty() && !later) return;
    const std::string stampKey = prefix + kStampRow;
    std::int64_t number = 0;
    {
        std::lock_guard lock(storeState_->mutex);
        number = static_cast<std::int64_t>(++storeState_->stores);
        ++storeState_->pending[documentAccount_.value_or(std::string())];
    }
    values.emplace(stampKey, PreferenceValue{storeState_->session + ":" + std::to_string(number)});
    const bool replace = documentReplaced_;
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
    document_.changed.clear();
    if (headerChanged) storedHeader_ = document_.headerState();
    storedLastSynced_ = document_.lastSynced;
    documentReplaced_ = false;
    oldDocumentStored_ = false;
    if (hasLibrary) libraryOwed_ = false;
    // Published at once (a load and the widget read them), stored behind on the writer together or
    // not at all. A library encoded on the writer is not published: the catalog is handed its
    // records, and nothing else in this process reads a synced library that is not being started.
    // Bytes already stored that do not decode are kept aside first only where the library may be
    // unreadable (the catalog's grown library, or at start): reading a large one back on every
    // store would cost its size again.
    // After a fetch, the engine's next operation waits for its library to land: fetches that come
    // faster than the writer stores would each queue a library of their own, the memory of all of
    // them at once. (A user's edit holds nothing: its send waits for its rows in beforeSending.)
    ConnectionSyncEngine* held = later && holdEngineForStore_ ? engine_.get() : nullptr;
    if (held) held->hold();
    // One writer stores everything, and encoding and writing a large library takes a while: a
    // fetch's store of it that has not begun when a newer store of the same library is queued
    // writes only its rows, and leaves the library to the newer store, which holds what the fetch
    // brought. An edit's store (itself the whole library, with its rows in one transaction) then
    // waits for no other encode of the library. Only a fetch's store stands aside: an edit's,
    // an activation's and one that keeps unreadable bytes aside always write what they hold.
    if (hasLibrary) {
        if (supersedableStore_ && supersedableKey_ == libraryKey) {
            int queued = kQueued;
            supersedableStore_->compare_exchange_strong(queued, kSuperseded);
        }
        supersedableStore_.reset();
    }
    std::shared_ptr<std::atomic<int>> turn;
    if (later && holdEngineForStore_ && !activate && !keepAside) {
        turn = std::make_shared<std::atomic<int>>(kQueued);
        supersedableStore_ = turn;
        supersedableKey_ = libraryKey;
    }
    // Whether this very transaction was stored, as the suite tells right after it ends: a later
    // store's stamp, published before it lands, must not pass for this one's.
    auto outcome = std::make_shared<std::optional<bool>>();
    defaults_->transactionLater(
        std::move(values),
        [libraryKey, entryPrefix, replace, keepAside, turn = std::move(turn), later = std::move(later)](
            PreferencesSuite& suite, const PublishedPreferences& published) mutable {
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
    writer_.post([this, defaults = defaults_, state = storeState_, stampKey, number, outcome, rows = std::move(rows),
                  hadLibrary = hasLibrary, activated = activate, account = documentAccount_,
                  large = size >= kLargeStore, held, poster = jobs_.poster()]() mutable {
        if (held) {
            poster.post([this, held] {
                if (engine_.get() == held) held->resume();
            });
        }
        // The room a large store's values took goes back to the system: kept by the allocator, it
        // would add to the next peak.
        if (large) releaseFreedMemory();
        const auto stored = defaults->string(stampKey).value_or(std::string());
        const auto prefix = state->session + ":";
        const bool landed = outcome->has_value()
                                ? **outcome
                                : stored.starts_with(prefix) &&
                                      std::stoll(stored.substr(prefix.size())) >= static_cast<long long>(number);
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
            // A refused store stays counted until the main thread has taken back what it owes.
            if (landed) --state->pending[account.value_or(std::string())];
        }
        if (recovered) poster.post([this] { storeRecovered(); });
        if (landed) return;
        syncLog().error("The sync document could not be stored");
        // `this` is reached only from the main queue, and only while the controller lives.
        poster.post([this, rows = std::move(rows), hadLibrary, activated, account] {
            storeEnded(account, rows, hadLibrary, activated);
            documentNotStored();
            // Stored again by itself (a change meanwhile stores it at once): one try per interval,
            // until one lands.
            storeRetry_.start(kStoreRetrySeconds, [this] {
                try {
                    saveNow();
                } catch (...) {
                    reportFailure(std::current_exception(), false);
                }
                storeLeftBehind();
            });
        });
    });
}

void CloudConnectionSyncController::beforeSending(ConnectionSyncEngine& engine,
                                                  std::function<void(std::exception_ptr)> go) {
    if (engine_.get() != &engine) return go(nullptr);
    std::vector<std::string> rows;
    const auto entryPrefix = rowPrefix(documentAccount_) + kEntryRow;
    for (const auto& name : sendingNames_) rows.push_back(entryPrefix + name);
    // Behind every store queued so far: a record goes only once the row that notes it is stored.
    writer_.post([state = storeState_, rows = std::move(rows), poster = jobs_.poster(), go = std::move(go)] {
        bool stored = true;
        {
            std::lock_guard lock(state->mutex);
            for (const auto& row : rows) stored = stored && !state->unstored.contains(row);
        }
        poster.post(
            [go, stored] { go(stored ? nullptr : std::make_exception_ptr(SyncFailure(localized(kUnreadableCache)))); });
    });
}

void CloudConnectionSyncController::documentNotStored() {
    // Switched off meanwhile: the failure is no longer the sync's to show. A store the suite
    // refused is shown with its reason by preferencesNotStored().
    if (!status_.syncRequested || (defaults_ && defaults_->lastStoreFailure())) return;
    // As a failed store within a sync: the sync fails, and the next one reads the folder afresh.
    showStoreFailure(localized(kUnreadableCache));
}

void CloudConnectionSyncController::preferencesNotStored(const PreferencesStoreFailure& failure) {
    if (!status_.syncRequested) return;
    showStoreFailure(storeFailureMessage(failure));
}

void CloudConnectionSyncController::showStoreFailure(const std::string& text) {
    storeFailureShown_ = text;
    recordCycleFailure(std::make_exception_ptr(SyncFailure(text)));
}

void CloudConnectionSyncController::storeRecovered() {
    // A smaller store landed while what a refused one owed is still to be written: it goes now
    // (refused again, it is shown again and retried), instead of waiting for the next edit.
    if (owes(documentAccount_)) {
        try {
            saveNow();
        } catch (...) {
            reportFailure(std::current_exception(), false);
        }
    }
    // What folders left behind owe waits for the retry: tried again now, while the disk may still
    // be short of room, its refusal would end the sync under way of the folder loaded now.
    if (!owes(documentAccount_) && !owesLeftBehind()) storeRetry_.cancel();
    // An enabling that a refused store ended goes on by itself once the disk takes writes again,
    // rather than leaving the local library shown beside a sync that is asked for.
    if (status_.syncRequested && !status_.enabled && !status_.isBusy) jobs_.post([this] { resumeIfNeeded(); });
    const auto shown = std::exchange(storeFailureShown_, std::nullopt);
    if (!shown || status_.errorMessage != shown) return;
    status_.errorMessage.reset();
    status_.phase = localized(status_.enabled ? "Ready to sync" : kStoredOnThisDevice);
    publish();
    // What waited for the store is sent by the next automatic sync.
    markUpToDateIfSettled();
}

void CloudConnectionSyncController::libraryStoreFailed(const std::optional<std::string>& text) {
    if (status_.libraryStoreFailure == text) return;
    if (status_.libraryStoreFailure && status_.errorMessage == status_.libraryStoreFailure)
        status_.errorMessage.reset();
    status_.libraryStoreFailure = text;
    if (status_.libraryStoreFailure) status_.errorMessage = status_.libraryStoreFailure;
    publish();
}

}  // namespace tallimo
