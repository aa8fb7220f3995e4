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

SyncedLibraryStore::SyncedLibraryStore(Sync& sync, MainQueue& mainQueue, std::shared_ptr<PreferencesSuite> defaults)
    : sync_(sync), defaults_(std::move(defaults)), posts_(mainQueue, WorkerJobs::Ending::detach) {}

SyncedLibraryStore::~SyncedLibraryStore() = default;

ConnectionSyncDocument SyncedLibraryStore::storedDocument(const PreferencesSuite& suite,
                                                          const std::optional<std::string>& account) {
    StoredForm form;
    return readDocument(suite, account, form);
}

void SyncedLibraryStore::store(const std::vector<AccountConnectionRecord>& records, bool grown,
                               PublishedPreferences with) {
    for (auto& [key, value] : with) with_.insert_or_assign(key, std::move(value));
    // The sync notes what the change means for the document first: its rows are written with the
    // library, through write().
    sync_.libraryChanging(records, grown);
    // A change that left the library as it was stores no library: what goes with it is stored on
    // its own, the library it stands for being stored already.
    if (!with_.empty() && defaults_) {
        defaults_->transactionLater(std::exchange(with_, {}),
                                    [](PreferencesSuite& suite, const PublishedPreferences& values) {
                                        for (const auto& [key, value] : values) {
                                            if (!(value ? suite.set(key, *value) : suite.remove(key)))
                                                throw StoreRefused{};
                                        }
                                    });
    }
}

bool SyncedLibraryStore::load(const std::optional<std::string>& account) {
    // Read through the suite, which serves the rows of writes still on their way or owed: whatever
    // folder was loaded meanwhile, nothing the disk refused is lost to this read.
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

void SyncedLibraryStore::encodeChangedRows() {
    const auto entryPrefix = rowPrefix(documentAccount_) + kEntryRow;
    for (const auto& name : loaded_.document.changed) {
        const auto found = loaded_.document.entries.find(name);
        std::optional<PreferenceValue> row;
        std::shared_ptr<const PreferencesSuite::DataSource> source;
        if (found != loaded_.document.entries.end()) {
            row = PreferenceValue{PreferenceValue::Data{ConnectionSyncDocument::encodedEntry(found->second)}};
            // Once stored, the suite keeps the entry (whose name is the document's own) in place of
            // its bytes: a large record is held once.
            auto entry = std::make_shared<const ConnectionSyncDocument::Entry>(found->second);
            source = std::make_shared<const PreferencesSuite::DataSource>(
                PreferencesSuite::DataSource{std::get<PreferenceValue::Data>(row->value).bytes.size(),
                                             [entry](const PreferencesSuite::DataSink& sink) {
                                                 sink(ConnectionSyncDocument::encodedEntry(*entry));
                                             }});
        }
        loaded_.rowSources.insert_or_assign(entryPrefix + name, std::move(source));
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
        loaded_.rowSources.clear();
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
    for (auto& [key, value] : loaded_.encodedRows) values.insert_or_assign(key, std::move(value));
    loaded_.encodedRows.clear();
    auto rowSources = std::exchange(loaded_.rowSources, {});
    if (how.activate) values.emplace(kActiveCloudAccountKey, PreferenceValue{*how.activate});
    if (loaded_.oldDocumentStored) values.emplace(documentKey(documentAccount_), std::nullopt);
    // A fetch's write, whose library a newer write may stand in for (see below), is one a newer
    // write may leave without its library: what goes with the library waits for a write that keeps it.
    const bool supersedable = later && how.holdEngine && !how.activate && !keepAside_;
    if (hasLibrary && !supersedable) {
        for (auto& [key, value] : std::exchange(with_, {})) values.insert_or_assign(key, std::move(value));
    }
    // The header when more than the time of the last sync changed, or with other rows: a sync that
    // only found the library up to date writes nothing, and its time goes with the next change.
    const bool headerChanged = !loaded_.storedHeader || !loaded_.document.headerStateIs(*loaded_.storedHeader);
    if (headerChanged || loaded_.documentReplaced ||
        ((!values.empty() || later) && loaded_.document.lastSynced != loaded_.storedLastSynced)) {
        values.emplace(prefix + kHeaderRow, PreferenceValue{PreferenceValue::Data{loaded_.document.encodedHeader()}});
    }
    sync_.documentStateChanged();
    if (values.empty() && !later) return;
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
    // Published at once (a load and the widget read them), stored behind on the writer together or
    // not at all; refused, the suite owes them and stores them again in order. A library encoded on
    // the writer is not published: the catalog is handed its records, and nothing else in this
    // process reads a synced library that is not being started. Bytes already stored that do not
    // decode are kept aside first only where the library may be unreadable (the catalog's grown
    // library, or at start): reading a large one back on every write would cost its size again.
    // After a fetch, the engine's next operation waits for its library's store: fetches that come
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
    if (supersedable) {
        turn = std::make_shared<std::atomic<int>>(kQueued);
        supersedableStore_ = turn;
        supersedableKey_ = libraryKey;
    }
    defaults_->transactionLater(std::move(values), [libraryKey, entryPrefix, replace, keepAside, turn = std::move(turn),
                                                    later = std::move(later), rowSources = std::move(rowSources)](
                                                       PreferencesSuite& suite, const PublishedPreferences& published) {
        // Refused, the same write is made again later: its library is kept for it.
        Library writing = later;
        if (turn) {
            int queued = kQueued;
            if (!turn->compare_exchange_strong(queued, kBegun) && queued == kSuperseded) writing.reset();
        }
        if (writing && keepAside) {
            auto bytes = AccountConnectionRecord::encodeLibrary(*writing);
            if (!bytes) throw StoreRefused{};
            if (!AccountConnectionRecord::writeLibrary(suite, libraryKey,
                                                       PreferenceValue{PreferenceValue::Data{std::move(*bytes)}}))
                throw StoreRefused{};
        } else if (writing) {
            // Encoded record by record twice, to count and then into its row: the text of a large
            // library is never held whole. Once stored, the suite keeps the records (the catalog's)
            // in its place and encodes them again should it be read.
            std::size_t length = 2 + (writing->empty() ? 0 : writing->size() - 1);
            for (const auto& record : *writing) length += compactJson(record.toJson()).size();
            auto encode = [records = writing](const PreferencesSuite::DataSink& sink) {
                sink("[");
                for (std::size_t i = 0; i < records->size(); ++i) {
                    if (i > 0) sink(",");
                    sink(compactJson((*records)[i].toJson()));
                }
                sink("]");
            };
            auto source =
                std::make_shared<const PreferencesSuite::DataSource>(PreferencesSuite::DataSource{length, encode});
            if (!suite.setDataLent(libraryKey, std::move(source))) throw StoreRefused{};
        }
        writing.reset();
        for (const auto& [key, value] : published) {
            const auto* data = value ? std::get_if<PreferenceValue::Data>(&value->value) : nullptr;
            const auto found = rowSources.find(key);
            const auto source = found != rowSources.end() ? found->second : nullptr;
            bool written = false;
            if (key == libraryKey && keepAside) {
                written = AccountConnectionRecord::writeLibrary(suite, key, *value);
            } else if (data && source) {
                written = suite.setDataLent(key, source);
            } else if (data) {
                written = suite.setDataStreamed(key, data->bytes.size(),
                                                [data](const PreferencesSuite::DataSink& sink) { sink(data->bytes); });
            } else {
                written = value ? suite.set(key, *value) : suite.remove(key);
            }
            if (!written) throw StoreRefused{};
        }
        if (!replace) return;
        for (const auto& key : suite.keys()) {
            if (key.starts_with(entryPrefix) && !published.contains(key) && !suite.remove(key)) throw StoreRefused{};
        }
    });
    // Right behind it: the engine it held goes on (landed or refused and owed), and the room a
    // large write's values took goes back to the system: kept by the allocator, it would add to
    // the next peak.
    const bool large = size >= kLargeStore;
    if (held || large) {
        auto after = [this, held, large, poster = posts_.poster()] {
            if (large) releaseFreedMemory();
            // `this` is reached only from the main queue, and only while the store lives.
            if (held) poster.post([this, held] { sync_.storeReleased(held); });
        };
        defaults_->afterStored(after, after);
    }
}

void SyncedLibraryStore::whenStored(std::function<void(bool stored)> then) {
    auto answer = [poster = posts_.poster(), then = std::move(then)](bool stored) {
        poster.post([then, stored] { then(stored); });
    };
    if (!defaults_) return answer(true);
    // Behind every store queued so far: the rows a send notes are on disk, or owed.
    defaults_->afterStored([answer] { answer(true); }, [answer] { answer(false); });
}

}  // namespace tallimo
