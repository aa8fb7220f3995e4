/*
 * Runs fetches and sends against the cloud database one at a time and reports their progress to
 * the delegate as events. Requests, polls and change notices all enter through enqueue; startNext
 * takes the next operation, the database work runs in the background, and finishOp closes the
 * operation and lets the next one start. A fetch moves the change token only after the delegate
 * has had its records, and a send goes out only after the delegate has stored its note of the
 * batch. Cancelling is final: `cancelled_` is checked after steps that may have let it happen, and
 * later events are dropped.
 */
#include "core/app/sync/ConnectionSyncEngine.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/platform/Crypto.h"
#include "core/platform/Json.h"

namespace tallimo {

ConnectionSyncEngine::ConnectionSyncEngine(MainQueue& mainQueue, Clock& clock, Delegate& delegate, Options options)
    : mainQueue_(mainQueue),
      clock_(clock),
      delegate_(delegate),
      options_(std::move(options)),
      changeToken_(std::make_shared<const std::optional<Bytes>>(options_.changeToken)) {
    // Posted work can outlive the engine. Such closures hold this weak pointer and lock it before
    // they touch `this`.
    std::weak_ptr<int> alive = alive_;
    MainQueue* queue = &mainQueue_;
    // Registered before the first sync is posted, so a change arriving in between still leads to a
    // sync.
    observeDatabase();
    // A new engine syncs once by itself, as it would after each poll.
    queue->post([alive, this] {
        if (alive.lock()) syncAutomatically();
    });
    // Zero or less means no polling thread at all.
    if (options_.pollSeconds > 0) {
        const double seconds = options_.pollSeconds;
        Clock* clock = &clock_;
        // The thread sleeps and posts, nothing more; the engine's state is left to the main queue,
        // so it needs no lock here.
        poll_ = std::jthread([alive, queue, clock, seconds, this](std::stop_token stop) {
            for (;;) {
                try {
                    clock->sleepFor(seconds, stop);
                } catch (const CancelledError&) {
                    // A stop request ends the sleep through this exception, and returning lets the
                    // thread be joined.
                    return;
                }
                queue->post([alive, this] {
                    if (alive.lock()) syncAutomatically();
                });
            }
        });
    }
}

void ConnectionSyncEngine::observeDatabase() {
    std::weak_ptr<int> alive = alive_;
    MainQueue* queue = &mainQueue_;
    observerId_ = options_.database->addChangeObserver([alive, queue, this] {
        queue->post([alive, this] {
            if (alive.lock()) syncAutomatically();
        });
    });
}

void ConnectionSyncEngine::replaceDatabase(std::shared_ptr<CloudDatabase> database) {
    // The observer's number belongs to the old database, so it is handed back before the pointer
    // changes.
    options_.database->removeChangeObserver(observerId_);
    options_.database = std::move(database);
    // A token marks a place in one database's changes. Without one, the next fetch starts from the
    // beginning.
    changeToken_ = std::make_shared<const std::optional<Bytes>>();
    refetchAll_ = true;
    if (!cancelled_) observeDatabase();
}

// Resetting `alive_` turns work already posted into no-ops. Callbacks still waiting are not called
// from here; cancelOperations() is what answers them. The polling thread is joined when its member
// is destroyed, and the stop request keeps that from lasting a whole interval.
ConnectionSyncEngine::~ConnectionSyncEngine() {
    options_.database->removeChangeObserver(observerId_);
    alive_.reset();
    poll_.request_stop();
}

std::optional<Bytes> ConnectionSyncEngine::decodeState(std::string_view serialization) {
    const Json json = parseJson(serialization);
    const JsonReader root(json);
    if (!root.isObject()) root.fail("expected an object");
    const auto token = root.optString("changeToken");
    // A state without a token is valid and means nothing was fetched yet; stateSerialization
    // writes it as an empty object. A malformed token throws instead.
    if (!token) return std::nullopt;
    const auto bytes = base64Decode(*token);
    if (!bytes) root.at("changeToken").fail("expected Base64 data");
    return bytes;
}

Bytes ConnectionSyncEngine::stateSerialization() const {
    if (!*changeToken_) return compactJson(Json::object());
    // The token grows with the library: put in as it is, not through the serializer.
    return compactJsonWithText(Json{{"changeToken", ""}}, "changeToken", base64Encode(**changeToken_));
}

void ConnectionSyncEngine::addPendingZoneSave() { pendingZoneSave_ = true; }

// The set rejects names already waiting, while the list keeps the order in which they came. Both
// must hold the same names, so they are changed together here and in removePendingRecordSave.
void ConnectionSyncEngine::addPendingRecordSaves(const std::vector<std::string>& names) {
    bool added = false;
    for (const auto& name : names) {
        if (!pendingNames_.insert(name).second) continue;
        pendingRecords_.push_back(name);
        added = true;
    }
    // Records put back during a send wait for the next notice or poll: retrying at once could spin.
    if (added && !insideSend_ && !cancelled_) {
        std::weak_ptr<int> alive = alive_;
        mainQueue_.post([alive, this] {
            if (alive.lock()) enqueue(OpKind::automaticSend, {});
        });
    }
}

void ConnectionSyncEngine::removePendingRecordSave(const std::string& name) {
    if (pendingNames_.erase(name) > 0) std::erase(pendingRecords_, name);
}

// Has effect while a fetch is being delivered: deliverFetch empties the list first, and
// settleFetch then asks for a token that brings these records again.
void ConnectionSyncEngine::refetchLater(const CloudRecord& record) { refetch_.push_back(record); }

void ConnectionSyncEngine::fetchChanges(Done done) { enqueue(OpKind::fetch, std::move(done)); }
void ConnectionSyncEngine::sendChanges(Done done) { enqueue(OpKind::send, std::move(done)); }
void ConnectionSyncEngine::syncAutomatically() { enqueue(OpKind::automaticSync, {}); }

void ConnectionSyncEngine::cancelOperations() {
    if (cancelled_) return;
    // Set before anything else, so whatever the following steps set off already sees the engine as
    // cancelled.
    cancelled_ = true;
    options_.database->removeChangeObserver(observerId_);
    poll_.request_stop();
    jobs_.stopAll();
    std::vector<Done> waiting;
    if (running_ && running_->done) waiting.push_back(std::move(running_->done));
    // With no running operation, a result that still arrives finds nothing to finish in finishOp,
    // so no callback is answered twice.
    running_.reset();
    for (auto& op : queue_) {
        if (op.done) waiting.push_back(std::move(op.done));
    }
    queue_.clear();
    // Posted: the caller may be inside one of this engine's events.
    for (auto& done : waiting) {
        // Does not look at `alive_`: the callback is owned by the closure and is answered even if
        // the engine is gone by then.
        mainQueue_.post([done = std::move(done)] { done(std::make_exception_ptr(CancelledError())); });
    }
}

void ConnectionSyncEngine::enqueue(OpKind kind, Done done) {
    if (cancelled_) {
        if (done) done(std::make_exception_ptr(CancelledError()));
        return;
    }
    // A waiting automatic sync ends with a send and so covers both kinds; a waiting automatic send
    // covers just another send. The running operation does not count, because it may already be
    // past the change that led here. Explicit requests are always queued, as each has its own
    // callback.
    if (kind == OpKind::automaticSync || kind == OpKind::automaticSend) {
        const bool queued = std::any_of(queue_.begin(), queue_.end(), [kind](const Op& op) {
            return op.kind == OpKind::automaticSync || op.kind == kind;
        });
        if (queued) return;
    }
    queue_.push_back(Op{kind, std::move(done)});
    startNext();
}

void ConnectionSyncEngine::resume() {
    // Holds are counted: with two of them, the first resume leaves one and starts nothing. A
    // resume without a hold is ignored.
    if (holds_ == 0 || --holds_ > 0) return;
    std::weak_ptr<int> alive = alive_;
    mainQueue_.post([alive, this] {
        if (alive.lock()) startNext();
    });
}

void ConnectionSyncEngine::startNext() {
    if (holds_ > 0 || running_ || queue_.empty() || cancelled_) return;
    running_ = std::move(queue_.front());
    queue_.pop_front();
    auto finished = [this](std::exception_ptr error) { finishOp(error); };
    switch (running_->kind) {
        case OpKind::fetch:
            runFetch(finished);
            break;
        case OpKind::send:
        case OpKind::automaticSend:
            runSend(finished);
            break;
        case OpKind::automaticSync:
            runFetch([this, finished](std::exception_ptr error) {
                // Sending waits for a successful fetch, so that the delegate has merged the newer
                // stored versions before it chooses what to upload.
                if (error || cancelled_) return finished(error);
                runSend(finished);
            });
            break;
    }
}

void ConnectionSyncEngine::finishOp(std::exception_ptr error) {
    // Already answered by cancelOperations().
    if (!running_) return;
    // Taken out before the callback runs, so a callback that asks for another operation finds the
    // engine idle.
    Op op = std::move(*running_);
    running_.reset();
    if (cancelled_ && !error) error = std::make_exception_ptr(CancelledError());
    if (op.done) op.done(error);
    // Started from the queue so a `done` that drops this engine returns first.
    std::weak_ptr<int> alive = alive_;
    mainQueue_.post([alive, this] {
        if (alive.lock()) startNext();
    });
}

void ConnectionSyncEngine::emit(SyncEngineEvent event) {
    // A delegate may cancel from inside an event; the events that would have followed in the same
    // step then stay silent.
    if (cancelled_) return;
    delegate_.handleEvent(event, *this);
}

// Carries an exception of the job over to `apply` as a value, so `apply` gets either a result or
// an error. Where T is itself optional, as in settleFetch, an empty outer value means the job
// threw and an empty inner one means it returned no token.
template <class T>
void ConnectionSyncEngine::inBackground(std::function<T(std::stop_token)> job,
                                        std::function<void(std::optional<T>, std::exception_ptr)> apply) {
    struct Outcome {
        std::optional<T> result;
        std::exception_ptr error;
    };
    jobs_.run(
        [job = std::move(job)](std::stop_token stop) {
            Outcome outcome;
            try {
                outcome.result = job(stop);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        },
        [apply = std::move(apply)](Outcome outcome) { apply(std::move(outcome.result), outcome.error); });
}

void ConnectionSyncEngine::runFetch(Done finished) {
    SyncEngineEvent will{SyncEngineEvent::Kind::willFetchChanges};
    emit(std::move(will));
    auto database = options_.database;
    const auto zone = options_.zone;
    // Shared, not copied, since a token may be large. The value behind the pointer is never
    // altered: a newer token gets an object of its own, so the background job can read this one
    // undisturbed.
    const auto token = changeToken_;
    // Held once, not copied for the preparation: the records may be megabytes.
    inBackground<std::shared_ptr<Fetched>>(
        [database, zone, token, decode = options_.decode](std::stop_token stop) {
            auto fetched = std::make_shared<Fetched>();
            fetched->result = database->fetchChanges(zone, *token, stop);
            if (!decode) return fetched;
            // Read here, not on the main thread: parsing a large fetch held the window for as long
            // as it took. A record read goes on as its value alone.
            auto& modified = fetched->result.modified;
            // `values` runs parallel to `modified`, index by index. Where decoding gave nothing
            // the slot stays empty and the record keeps its payload for the delegate.
            fetched->values.reserve(modified.size());
            for (auto& record : modified) {
                throwIfStopRequested(stop);
                fetched->values.push_back(decode(record));
                if (fetched->values.back()) record.payload.reset();
            }
            return fetched;
        },
        [this, finished](std::optional<std::shared_ptr<Fetched>> result, std::exception_ptr error) {
            if (cancelled_) return finished(std::make_exception_ptr(CancelledError()));
            // The token has not moved, so the next fetch asks from the same place. Both closing
            // events are still sent, to match willFetchChanges.
            if (error) {
                SyncEngineEvent failed{SyncEngineEvent::Kind::didFetchRecordZoneChanges};
                failed.error = error;
                emit(std::move(failed));
                emit(SyncEngineEvent{SyncEngineEvent::Kind::didFetchChanges});
                return finished(error);
            }
            auto fetched = std::move(*result);
            afterPreparing(fetched->result.modified, fetched->values, finished,
                           [this, fetched, finished] { deliverFetch(fetched, finished); });
        });
}

void ConnectionSyncEngine::deliverFetch(std::shared_ptr<Fetched> fetched, const Done& finished) {
    // Cleared before the first event of this fetch, because the delegate marks records for
    // refetching while it handles those events.
    refetch_.clear();
    refetchAll_ = false;
    const auto& result = fetched->result;
    if (result.zoneDeleted) {
        SyncEngineEvent database{SyncEngineEvent::Kind::fetchedDatabaseChanges};
        database.deletedZones.push_back(options_.zone);
        emit(std::move(database));
    }
    // An existing zone without changes still gets one, empty, records event; a missing zone that
    // brought nothing goes straight to the end.
    if (!result.zoneNotFound || !result.modified.empty() || !result.deleted.empty())
        return deliverRecords(std::move(fetched), 0, finished);
    settleFetch(std::move(fetched), finished);
}

void ConnectionSyncEngine::deliverRecords(std::shared_ptr<Fetched> fetched, std::size_t from, const Done& finished) {
    // A large fetch reaches the delegate a batch per turn of the main queue: applying thousands of
    // records at once held the GUI thread for as long as all of them took. This computer's own
    // records come with the first batch, the deletions and omissions with the last, which alone
    // says no more follow (the delegate stores what the whole fetch changed once, then).
    auto& modified = fetched->result.modified;
    const auto& values = fetched->values;
    // Decoded records have lost their payload, so the length of the name stands in for their size.
    // It must be read before the page is moved out below.
    const auto bytesOf = [&](std::size_t i) {
        if (i < values.size() && values[i]) return values[i]->connection.name.size();
        return modified[i].payload ? modified[i].payload->size() : std::size_t{0};
    };
    std::size_t to = from;
    // The first record of a page is taken whatever its size, so each page makes progress. If
    // kPageBytes were 100, sizes 60, 60 and 10 would give a page of two: 60 still admits the
    // second, 120 stops the third.
    for (std::size_t bytes = 0; to < modified.size() && to - from < kBatchLimit && (to == from || bytes < kPageBytes);
         ++to)
        bytes += bytesOf(to);
    const bool last = to == modified.size();
    const auto begin = static_cast<std::ptrdiff_t>(from);
    const auto end = static_cast<std::ptrdiff_t>(to);
    SyncEngineEvent records{SyncEngineEvent::Kind::fetchedRecordZoneChanges};
    // Moving leaves the used elements in place, emptied. The vectors keep their length, so the
    // indices of later pages and the size comparison below stay right.
    records.modifications.assign(std::make_move_iterator(modified.begin() + begin),
                                 std::make_move_iterator(modified.begin() + end));
    if (fetched->values.size() == modified.size()) {
        records.values.assign(std::make_move_iterator(fetched->values.begin() + begin),
                              std::make_move_iterator(fetched->values.begin() + end));
    }
    if (from == 0) records.own = std::move(fetched->result.own);
    records.moreToCome = !last;
    if (last) {
        records.deletions = std::move(fetched->result.deleted);
        records.omitted = std::move(fetched->result.omitted);
        fetchLeftRest_ =
            !modified.empty() &&
            std::any_of(records.omitted.begin(), records.omitted.end(), [](const CloudFetchOmission& omission) {
                return omission.reason == CloudFetchOmission::Reason::fetchTooLarge;
            });
    }
    emit(std::move(records));
    // The delegate may have cancelled while handling the event.
    if (cancelled_) return finished(std::make_exception_ptr(CancelledError()));
    if (!last) {
        std::weak_ptr<int> alive = alive_;
        // `finished` has not been called, so the operation still counts as running and no other
        // one starts between two pages.
        mainQueue_.post([this, alive, fetched = std::move(fetched), to, finished]() mutable {
            if (!alive.lock()) return;
            if (cancelled_) return finished(std::make_exception_ptr(CancelledError()));
            deliverRecords(std::move(fetched), to, finished);
        });
        return;
    }
    settleFetch(std::move(fetched), finished);
}

void ConnectionSyncEngine::settleFetch(std::shared_ptr<Fetched> fetched, const Done& finished) {
    if (cancelled_) return finished(std::make_exception_ptr(CancelledError()));
    auto& result = fetched->result;
    // The token moves past what was applied only: what the delegate could not apply comes again.
    if (refetchAll_) return finishFetch(std::nullopt, result.zoneNotFound, finished);
    if (refetch_.empty()) return finishFetch(std::move(result.changeToken), result.zoneNotFound, finished);
    auto database = options_.database;
    const bool zoneNotFound = result.zoneNotFound;
    inBackground<std::optional<Bytes>>(
        [database, token = std::move(result.changeToken), refetch = std::move(refetch_)](std::stop_token) {
            return database->changeTokenRefetching(token, refetch);
        },
        [this, zoneNotFound, finished](std::optional<std::optional<Bytes>> token, std::exception_ptr) {
            if (cancelled_) return finished(std::make_exception_ptr(CancelledError()));
            // If no rewound token could be made, the old one stays too: the records are read twice
            // rather than missed.
            finishFetch(token ? std::move(*token) : std::nullopt, zoneNotFound, finished);
        });
    // The list was moved into the job; clearing it gives the moved-from vector a known, empty
    // state.
    refetch_.clear();
}

void ConnectionSyncEngine::finishFetch(std::optional<Bytes> token, bool zoneNotFound, const Done& finished) {
    // Stored only when it moved: a large token is not rewritten by every fetch that found nothing new.
    const bool moved = token && token != *changeToken_;
    if (moved) {
        changeToken_ = std::make_shared<const std::optional<Bytes>>(std::move(token));
        SyncEngineEvent state{SyncEngineEvent::Kind::stateUpdate};
        state.stateSerialization = stateSerialization();
        emit(std::move(state));
    }
    SyncEngineEvent zoneDone{SyncEngineEvent::Kind::didFetchRecordZoneChanges};
    // The missing zone is reported in the event, yet the operation itself ends without error. An
    // automatic sync therefore goes on to its send, which can save the zone if that is pending.
    if (zoneNotFound) zoneDone.error = std::make_exception_ptr(CloudError(CloudErrorCode::zoneNotFound));
    emit(std::move(zoneDone));
    emit(SyncEngineEvent{SyncEngineEvent::Kind::didFetchChanges});
    finished(nullptr);
    // The rest of a change too large for one fetch follows at once, not with the next poll. Only
    // after a fetch that moved the token past records it brought, so a fetch that could keep
    // nothing (a full disk) does not read the same part again and again.
    if (std::exchange(fetchLeftRest_, false) && moved) syncAutomatically();
}

void ConnectionSyncEngine::runSend(Done finished) {
    // With nothing waiting the delegate hears of no send at all.
    if (!pendingZoneSave_ && pendingRecords_.empty()) return finished(nullptr);
    emit(SyncEngineEvent{SyncEngineEvent::Kind::willSendChanges});
    sendBatch(std::move(finished));
}

void ConnectionSyncEngine::sendBatch(Done finished) {
    if (cancelled_) return finished(std::make_exception_ptr(CancelledError()));
    CloudSendRequest request;
    request.saveZone = pendingZoneSave_;
    // While this is set, names the delegate adds are noted without scheduling another send.
    insideSend_ = true;
    request.records = delegate_.nextRecordZoneChangeBatch(*this);
    insideSend_ = false;
    // Names may be pending although the delegate offers no record for them; the send ends here
    // instead of asking again.
    if (!request.saveZone && request.records.empty()) {
        emit(SyncEngineEvent{SyncEngineEvent::Kind::didSendChanges});
        return finished(nullptr);
    }
    // Sent only once the delegate's note of the batch is stored: a send that lands before it would
    // look, after a crash, like another computer writing under this one's identity.
    std::weak_ptr<int> alive = alive_;
    delegate_.beforeSending(*this, [this, alive, request = std::move(request),
                                    finished = std::move(finished)](std::exception_ptr error) mutable {
        if (!alive.lock()) return;
        if (cancelled_) return finished(std::make_exception_ptr(CancelledError()));
        // Nothing was sent and the pending names were not touched, so a later send takes them up
        // again.
        if (error) {
            emit(SyncEngineEvent{SyncEngineEvent::Kind::didSendChanges});
            return finished(error);
        }
        sendStored(std::move(request), std::move(finished));
    });
}

void ConnectionSyncEngine::sendStored(CloudSendRequest request, Done finished) {
    auto database = options_.database;
    const auto zone = options_.zone;
    // The request is copied for both sides: the job sends it, and the handler needs its names to
    // settle the pending list.
    inBackground<CloudSendResult>(
        [database, zone, request](std::stop_token stop) { return database->send(zone, request, stop); },
        [this, finished, request](std::optional<CloudSendResult> result, std::exception_ptr error) {
            if (cancelled_) return finished(std::make_exception_ptr(CancelledError()));
            // The stored records of refused saves, which the delegate merges.
            std::vector<CloudRecord> stored;
            // A refused record can arrive in two ways: listed in a result that saved others, or
            // inside the exception that failed the whole request. Rethrowing is how the
            // exception's type is learnt.
            if (result) {
                for (const auto& [name, failure] : result->failed) {
                    if (failure.serverRecord) stored.push_back(*failure.serverRecord);
                }
            } else {
                try {
                    std::rethrow_exception(error);
                } catch (const CloudError& e) {
                    if (e.serverRecord) stored.push_back(*e.serverRecord);
                } catch (...) {
                }
            }
            afterPreparing(stored, {}, finished,
                           [this, finished, request, result = std::move(result), error]() mutable {
                               deliverSend(request, std::move(result), error, finished);
                           });
        });
}

void ConnectionSyncEngine::deliverSend(const CloudSendRequest& request, std::optional<CloudSendResult> result,
                                       std::exception_ptr error, const Done& finished) {
    insideSend_ = true;
    if (error) {
        // Nothing was sent: every record of the batch failed with the same error.
        std::optional<CloudError> cloudError;
        try {
            std::rethrow_exception(error);
        } catch (const CloudError& e) {
            cloudError = e;
        } catch (...) {
        }
        // The failure is reported once: on the zone if it was part of the request, otherwise on
        // the first record, which stands for the batch. An error of another type reaches just the
        // callback. The names stay pending in either case.
        if (cloudError) {
            if (request.saveZone) {
                SyncEngineEvent zoneEvent{SyncEngineEvent::Kind::sentDatabaseChanges};
                zoneEvent.failedZoneSaves.push_back(*cloudError);
                emit(std::move(zoneEvent));
            } else if (!request.records.empty()) {
                SyncEngineEvent records{SyncEngineEvent::Kind::sentRecordZoneChanges};
                records.failedRecordSaves.emplace_back(request.records.front().recordName, *cloudError);
                emit(std::move(records));
            }
        }
        insideSend_ = false;
        emit(SyncEngineEvent{SyncEngineEvent::Kind::didSendChanges});
        return finished(error);
    }
    if (result->zoneSaved) pendingZoneSave_ = false;
    // Every name of the batch goes, refused ones included, before the events are sent. The
    // delegate puts back what should be tried again while handling them; removing the names
    // afterwards would undo that.
    for (const auto& record : request.records) removePendingRecordSave(record.recordName);
    SyncEngineEvent zoneEvent{SyncEngineEvent::Kind::sentDatabaseChanges};
    if (result->zoneSaved) zoneEvent.savedZones.push_back(options_.zone);
    if (result->zoneError) zoneEvent.failedZoneSaves.push_back(*result->zoneError);
    emit(std::move(zoneEvent));
    // Worked out before the failures are moved into the event below.
    const bool clean = result->failed.empty() && !result->zoneError;
    SyncEngineEvent records{SyncEngineEvent::Kind::sentRecordZoneChanges};
    records.savedRecords = std::move(result->saved);
    records.failedRecordSaves = std::move(result->failed);
    emit(std::move(records));
    insideSend_ = false;
    // More than one batch's worth: go on while every save succeeds.
    if (clean && !request.records.empty() && !pendingRecords_.empty() && !cancelled_) return sendBatch(finished);
    emit(SyncEngineEvent{SyncEngineEvent::Kind::didSendChanges});
    finished(nullptr);
}

// Lets the delegate get the records ready, then goes on with `then`, which may happen after this
// call has returned. In a send, `records` is a local list of the caller that ends with the call,
// so a delegate working on later needs its own copy. If the engine is gone by then, neither
// callback runs.
void ConnectionSyncEngine::afterPreparing(const std::vector<CloudRecord>& records,
                                          const std::vector<std::optional<SyncedConnection>>& values,
                                          const Done& finished, std::function<void()> then) {
    std::weak_ptr<int> alive = alive_;
    delegate_.prepareRecords(records, values, *this, [this, alive, finished, then = std::move(then)] {
        if (!alive.lock()) return;
        if (cancelled_) return finished(std::make_exception_ptr(CancelledError()));
        then();
    });
}

}  // namespace tallimo
