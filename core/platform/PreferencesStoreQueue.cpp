/*
 * Runs the stores of a preferences suite in turn on a writer thread and keeps what a refusing disk
 * would not take. Each request becomes an Item that enqueue numbers and run takes up to a given
 * number; a first refusal creates owed_, after which absorb folds further stores into it until
 * storeOwed lands the set or finds it invalid. Readers meanwhile look at published_, where a
 * number per publication decides who may replace or erase an entry. queueMutex_ guards the queue
 * and owed_, publishedMutex_ guards published_ and the publications owed_ remembers, and neither
 * is taken while the other is held. owed_ changes on the writer's thread alone, so code there
 * reads it unlocked.
 */
#include "core/platform/PreferencesStoreQueue.h"

#include <algorithm>
#include <future>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/PreferencesConnection.h"
#include "core/platform/PreferencesEncoding.h"

namespace tallimo::preferences_detail {

namespace {

// How soon after a refusal by another program's lock a store queued behind it tries the file
// again by itself, rather than waiting for the lock (or a quit's patience) once more. A full or
// read-only disk answers at once, and is asked again with each store.
constexpr double kRetryAfterLockSeconds = 1;
// How often the log says one cause of refusals.
constexpr double kLogEverySeconds = 60;

// A static, because Item::published hands out a reference that must outlive the call.
const PublishedPreferences& nothingPublished() {
    static const PublishedPreferences none;
    return none;
}

// Keeps an exception of the work from leaving run, which would stop with items still queued. Work
// that throws counts as done and is not tried again.
void runGuarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        preferencesLog().error("Work after a preference store failed: {}", Public(std::string(error.what())));
    } catch (...) {
        preferencesLog().error("Work after a preference store failed");
    }
}

// Adds up keys and leaves without any encoding overhead: a dictionary holding the text "xyz" under
// "ab" counts 2 + 3 = 5. Empty containers count 0.
std::size_t bytesOfValue(const PreferenceValue& value) {
    return std::visit(
        [](const auto& v) -> std::size_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, PreferenceValue::Data>) {
                return v.bytes.size();
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v.size();
            } else if constexpr (std::is_same_v<T, PreferenceArray>) {
                std::size_t bytes = 0;
                for (const auto& element : v) bytes += bytesOfValue(element);
                return bytes;
            } else if constexpr (std::is_same_v<T, PreferenceDictionary>) {
                std::size_t bytes = 0;
                for (const auto& [key, element] : v) bytes += key.size() + bytesOfValue(element);
                return bytes;
            } else {
                // Any other kind counts its in-memory size, whatever its value.
                return sizeof(v);
            }
        },
        value.value);
}

}  // namespace

// A value that is not lent must have its pointer set, as it is dereferenced here; a removal is a
// set pointer to an empty optional and counts 0.
std::size_t bytesOf(const StoreValue& value) {
    if (value.lent) return value.lent->length;
    return *value.value ? bytesOfValue(**value.value) : 0;
}

// A recorded removal is found like a value, so a non-null result settles the read and the file
// must not be asked.
const StoreValue* RecordedWrites::find(const std::string& key) const {
    if (const auto found = written.find(key); found != written.end()) return &found->second;
    if (!owedBefore) return nullptr;
    const auto found = owedBefore->find(key);
    return found == owedBefore->end() ? nullptr : &found->second;
}

struct PreferencesStoreQueue::Item {
    // Given by enqueue under queueMutex_, so the queue is sorted by it and run can stop at the
    // first number beyond its limit.
    std::uint64_t sequence = 0;
    // A store: its body, and the values it publishes with the numbers of their publications. A
    // store made on the writer without a value reserves a number for its key, and publishes what
    // it recorded once owed.
    Body body;
    // Shared with published_, whose entries point into this map; null for a store that publishes
    // nothing up front and for work.
    std::shared_ptr<const PublishedPreferences> values;
    std::vector<std::pair<std::string, std::uint64_t>> publications;
    bool publishRecorded = false;
    // A store whose caller waits for its outcome: never owed.
    std::shared_ptr<std::promise<StoreOutcome>> answer;
    // Work after the stores before it, and its other course behind a refusal.
    std::function<void()> job;
    // Empty when the work has no other course; it then stays queued until what is owed has landed.
    std::function<void()> ifRefused;
    UserChanges::Carried carried;
    // Dropped as invalid, with what its body threw.
    bool droppedInvalid = false;
    // Set by the run that dropped the store; storeOnWriter reads it once enqueue has returned.
    std::exception_ptr error;

    // The body tells the two kinds apart: work queued by afterStored has none.
    bool isStore() const { return static_cast<bool>(body); }
    const PublishedPreferences& published() const { return values ? *values : nothingPublished(); }
};

// The stores the disk refused and those queued after them: the latest value of each key they
// wrote, and what readers are shown of them until they land.
struct PreferencesStoreQueue::Owed {
    // Changed under queueMutex_, since owed() and unstored() read it from other threads; the
    // publications below are changed under publishedMutex_ instead.
    StoreValues values;
    std::map<std::string, Publication> publications;
    UserChanges::Carried carried;
    PreferencesStoreFailure failure;
    // In seconds of the queue's clock; run measures the wait after a lock's refusal from here.
    double refusedAt = 0;
};

// Says a cause of refusals once a minute at most, with how often it recurred meanwhile: a disk
// that refuses for an hour under incoming changes is one line a minute, not one a store.
class PreferencesStoreQueue::RefusalLog {
public:
    // Kind and detail together make the cause, so two different refusals do not silence each
    // other. `kept` tells a refusal that leaves the change owed from one its caller has to deal
    // with.
    void refused(const PreferencesStoreFailure& failure, bool kept, double now) {
        int since = 0;
        if (!due(std::to_string(static_cast<int>(failure.kind)) + " " + failure.detail, now, since)) return;
        const std::string meanwhile =
            since > 0 ? " (refused " + std::to_string(since) + " more times since it was last said)" : "";
        if (kept) {
            preferencesLog().error("A preference change could not be stored: {}; it is kept and stored again later{}",
                                   Public(failure.detail), Public(meanwhile));
        } else {
            preferencesLog().error("A preference change could not be stored: {}{}", Public(failure.detail),
                                   Public(meanwhile));
        }
    }
    // Limited like a refusal, under a cause of its own, so a disk that fails and recovers in quick
    // turns does not fill the log.
    void stored(double now) {
        int since = 0;
        if (due("stored", now, since))
            preferencesLog().notice("The preference changes kept after a refusal are stored");
    }

private:
    // True when the cause may be said now, with `since` the repeats swallowed before. Refusals at
    // 0, 10, 20 and 61 seconds give a line at 0, two counted silently, and a line at 61 with
    // `since` 2.
    bool due(const std::string& cause, double now, int& since) {
        std::lock_guard lock(mutex_);
        auto [said, first] = said_.try_emplace(cause, Said{now, 0});
        // A time before the last one, possible once writeBehind changes the clock, counts as due;
        // otherwise the cause could stay silent until the new clock caught up.
        if (!first && now >= said->second.at && now - said->second.at < kLogEverySeconds) {
            ++said->second.since;
            return false;
        }
        since = said->second.since;
        said->second = Said{now, 0};
        return true;
    }
    struct Said {
        double at = 0;
        int since = 0;
    };
    // Needed because stores without a writer log from their callers' own threads.
    std::mutex mutex_;
    std::map<std::string, Said> said_;
};

PreferencesStoreQueue::PreferencesStoreQueue(Target& target)
    : target_(target), clock_(&SystemClock::shared()), log_(std::make_unique<RefusalLog>()) {}

// Defined here, where Item, Owed and RefusalLog are complete, as the members that own them need to
// destroy them.
PreferencesStoreQueue::~PreferencesStoreQueue() = default;

void PreferencesStoreQueue::writeBehind(BackgroundWriter& writer, Clock& clock) {
    // Set before the writer, so a thread that sees the writer sees its clock too.
    clock_.store(&clock);
    writer_.store(&writer);
    target_.writesBehindNow();
}

bool PreferencesStoreQueue::writesBehind() const { return writer_.load() != nullptr; }

bool PreferencesStoreQueue::onWriter() const {
    const auto* writer = writer_.load();
    return writer && writer->isCurrentThread();
}

// Null means the caller stores at once on its own thread, which happens off the GUI thread while
// no writer is set.
BackgroundWriter* PreferencesStoreQueue::writerForCaller() {
    if (auto* writer = writer_.load()) return writer;
    if (!onGuiThread()) return nullptr;
    BackgroundWriter* none = nullptr;
    // Of several threads that find no writer, one installs it and tells the target; the others
    // take whatever was installed.
    if (writer_.compare_exchange_strong(none, &BackgroundWriter::shared())) target_.writesBehindNow();
    return writer_.load();
}

double PreferencesStoreQueue::now() const { return clock_.load()->elapsedSeconds(); }

bool PreferencesStoreQueue::store(PublishedPreferences values, Body body) {
    auto item = std::make_shared<Item>();
    item->body = std::move(body);
    item->carried = UserChanges::current();
    auto* writer = writerForCaller();
    if (!writer) {
        // At once, answering for itself: nothing is owed without a writer to store it again.
        StoreOutcome outcome;
        {
            const UserChanges::Carrying carrying(item->carried);
            outcome = target_.storeNow(item->body, values);
        }
        // A refused outcome must carry its failure: it is dereferenced here and wherever else a
        // refusal is handled.
        if (outcome.result == StoreOutcome::Result::refused) log_->refused(*outcome.failure, false, now());
        if (outcome.result == StoreOutcome::Result::invalid)
            preferencesLog().error("A preference change was invalid and is not stored");
        return outcome.result == StoreOutcome::Result::landed;
    }
    item->values = std::make_shared<const PublishedPreferences>(std::move(values));
    // Published before it is queued: the writer could otherwise land the store and unpublish it
    // first, and the entry made afterwards would never be taken away.
    const auto numbers = publish(item->values);
    std::size_t index = 0;
    // The numbers come in the order publish walked this same map, so the index pairs each with its
    // key.
    for (const auto& [key, value] : *item->values) item->publications.emplace_back(key, numbers[index++]);
    // Announced with no lock held and the values already in place, so a listener that reads the
    // key at once gets the new value.
    for (const auto& [key, value] : *item->values) target_.announce(key);
    enqueue(item, *writer, true);
    return true;
}

// Must be called on the writer's thread with a writer set. enqueue then runs the store before it
// returns, which is why the error can be read straight after. A store that was refused is owed and
// still answers true.
bool PreferencesStoreQueue::storeOnWriter(const std::string& key, Body body) {
    auto item = std::make_shared<Item>();
    item->body = std::move(body);
    item->carried = UserChanges::current();
    item->publishRecorded = true;
    {
        std::lock_guard lock(publishedMutex_);
        // The number is taken now, so a value another thread publishes for the key from here on
        // outranks what this store may publish later.
        item->publications.emplace_back(key, ++lastNumber_);
    }
    enqueue(item, *writer_.load(), true);
    if (item->error) std::rethrow_exception(item->error);
    return !item->droppedInvalid;
}

bool PreferencesStoreQueue::storeAnswering(Body body) {
    auto item = std::make_shared<Item>();
    item->body = std::move(body);
    item->carried = UserChanges::current();
    StoreOutcome outcome;
    if (auto* writer = writerForCaller()) {
        item->answer = std::make_shared<std::promise<StoreOutcome>>();
        auto answered = item->answer->get_future();
        enqueue(item, *writer, true);
        // Lets go before the wait, so the waiting thread does not keep the item, with its body and
        // the changes it carries, alive.
        item.reset();
        // On the writer's thread this does not block: enqueue has run the queue up to this item,
        // and run answers a waiting store in each case, behind a refusal through
        // settleBehindRefusal.
        outcome = answered.get();
    } else {
        {
            const UserChanges::Carrying carrying(item->carried);
            outcome = target_.storeNow(item->body, nothingPublished());
        }
        if (outcome.result == StoreOutcome::Result::refused) log_->refused(*outcome.failure, false, now());
    }
    // Thrown on the caller's thread, not on the writer's, where the body threw.
    if (outcome.error) std::rethrow_exception(outcome.error);
    return outcome.result == StoreOutcome::Result::landed;
}

void PreferencesStoreQueue::afterStored(std::function<void()> job, std::function<void()> ifRefused) {
    auto* writer = writerForCaller();
    // Without a writer stores finish before they return, so there is nothing to wait for. The job
    // runs unguarded here and what it throws reaches the caller.
    if (!writer) return job();
    auto item = std::make_shared<Item>();
    item->job = std::move(job);
    item->ifRefused = std::move(ifRefused);
    item->carried = UserChanges::current();
    // Posted even on the writer's thread: a store under way there lands first.
    enqueue(item, *writer, false);
}

void PreferencesStoreQueue::enqueue(const std::shared_ptr<Item>& item, BackgroundWriter& writer, bool runHere) {
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(queueMutex_);
        // Numbered and queued under one lock; two threads could otherwise append their items out
        // of order.
        sequence = item->sequence = ++lastSequence_;
        queue_.push_back(item);
    }
    // Runs the items queued earlier as well, to keep the order. If 4 and 5 wait and 6 is made on
    // the writer, all three run here, and the runs posted for 4 and 5 later find nothing left to
    // take.
    if (runHere && writer.isCurrentThread()) return run(sequence, false);
    // Holding the suite alive in the job keeps `this` valid until the writer gets to it.
    writer.post([alive = target_.keepAlive(), this, sequence] { run(sequence, false); });
}

// Waits for the attempts, not for success: what the disk refused is still owed afterwards. Without
// a writer nothing is queued.
void PreferencesStoreQueue::flush() {
    if (auto* writer = writer_.load()) writer->drain();
}

void PreferencesStoreQueue::retryOwed() {
    auto* writer = writer_.load();
    if (!writer) return;
    std::uint64_t upTo = 0;
    {
        std::lock_guard lock(queueMutex_);
        if (!owed_) return;
        // Read together with the check of owed_, so the retry takes in the stores queued until now
        // and leaves later ones to their own runs.
        upTo = lastSequence_;
    }
    writer->post([alive = target_.keepAlive(), this, upTo] { run(upTo, true); });
}

// Each pass either takes the next item in turn (nothing owed) or gathers stores into what is owed,
// tries that, and settles those who will not wait. Since owed_ can appear or vanish during any
// pass, it is looked at anew at the top of each. A body may run twice, first on the file and then
// into the owed set, so it has to give the same writes again.
void PreferencesStoreQueue::run(std::uint64_t upTo, bool retrying) {
    // One try of the disk a run: a refusal met in it is not asked again until the next.
    bool refusedHere = false;
    // A retry tries the disk even if no store joins; an ordinary run tries it once one has.
    bool tryOwed = retrying;
    for (;;) {
        std::shared_ptr<Item> next;
        std::vector<std::shared_ptr<Item>> joining;
        {
            std::lock_guard lock(queueMutex_);
            if (!owed_) {
                // The front has the lowest number, so if it is beyond the limit, so is the rest.
                if (queue_.empty() || queue_.front()->sequence > upTo) return;
                next = std::move(queue_.front());
                queue_.pop_front();
            } else {
                // Every store joins what is owed; work and a caller that waits keep their place.
                for (auto it = queue_.begin(); it != queue_.end() && (*it)->sequence <= upTo;) {
                    // A store with a waiting caller is left out: its outcome is its own and it may
                    // not become owed.
                    if ((*it)->isStore() && !(*it)->answer) {
                        joining.push_back(std::move(*it));
                        it = queue_.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
        }
        if (next) {
            if (!next->isStore()) {
                runJob(*next);
                continue;
            }
            StoreOutcome outcome;
            {
                const UserChanges::Carrying carrying(next->carried);
                // Called with no lock held, as a body can take long and may itself use the queue.
                outcome = target_.storeNow(next->body, next->published());
            }
            if (next->answer) {
                answer(*next, outcome);
            } else if (outcome.result == StoreOutcome::Result::landed) {
                unpublish(*next, true);
            } else if (outcome.result == StoreOutcome::Result::invalid) {
                next->error = outcome.error;
                unpublish(*next, false);
            } else {
                refusedHere = true;
                // The next pass finds something owed and gathers the remaining stores up to the
                // limit, without asking the disk again in this run.
                beginOwed(next, *outcome.failure);
            }
            continue;
        }
        // In queue order, so that the later value of a key is the one that remains.
        for (const auto& item : joining) absorb(*item);
        if (!joining.empty()) {
            tryOwed = true;
            target_.announceOwedChanged();
        }
        // After a lock's refusal at 10.0 seconds, a store at 10.4 joins without a try and one at
        // 11.2 tries the file; a call of retryOwed tries in either case.
        const bool lockedAMomentAgo = owed_->failure.kind == PreferencesStoreFailure::Kind::locked &&
                                      now() - owed_->refusedAt < kRetryAfterLockSeconds;
        if (!refusedHere && tryOwed && (retrying || !lockedAMomentAgo)) {
            tryOwed = false;
            const auto outcome = target_.storeOwed(owed_->values);
            if (outcome.result == StoreOutcome::Result::landed) {
                owedLanded();
                // Work and waiting callers left in the queue now get their ordinary turn, up to
                // the limit.
                continue;
            }
            if (outcome.result == StoreOutcome::Result::invalid) {
                owedInvalid();
                continue;
            }
            refusedHere = true;
            owedRefused(*outcome.failure);
        }
        if (!settleBehindRefusal(upTo)) return;
    }
}

// Takes items out of the middle of the queue, so work without another course keeps its place. The
// search starts over each time, because the lock is released while the work runs and the queue may
// have changed.
bool PreferencesStoreQueue::settleBehindRefusal(std::uint64_t upTo) {
    for (;;) {
        std::shared_ptr<Item> item;
        {
            std::lock_guard lock(queueMutex_);
            // Work run here may have made a write that landed what was owed: the rest take their
            // turn as usual.
            if (!owed_) return true;
            const auto found = std::find_if(queue_.begin(), queue_.end(), [&](const std::shared_ptr<Item>& each) {
                return each->sequence <= upTo && (each->answer || each->ifRefused);
            });
            if (found == queue_.end() || (*found)->sequence > upTo) return false;
            item = std::move(*found);
            queue_.erase(found);
        }
        if (item->answer) {
            StoreOutcome refused;
            refused.result = StoreOutcome::Result::refused;
            // The waiting caller hears the reason for which the earlier stores are owed; its own
            // body is not run.
            refused.failure = owed_->failure;
            answer(*item, refused);
        } else {
            const UserChanges::Carrying carrying(item->carried);
            runGuarded(item->ifRefused);
        }
    }
}

void PreferencesStoreQueue::runJob(Item& item) {
    const UserChanges::Carrying carrying(item.carried);
    runGuarded(item.job);
}

void PreferencesStoreQueue::answer(Item& item, const StoreOutcome& outcome) {
    // Said as not kept: the caller is told and nothing of this store is stored again later.
    if (outcome.result == StoreOutcome::Result::refused) log_->refused(*outcome.failure, false, now());
    item.answer->set_value(outcome);
}

void PreferencesStoreQueue::beginOwed(const std::shared_ptr<Item>& item, const PreferencesStoreFailure& failure) {
    {
        // Built complete before it is installed, so other threads never see it without a failure
        // and a time.
        auto owed = std::make_unique<Owed>();
        owed->failure = failure;
        owed->refusedAt = now();
        std::lock_guard lock(queueMutex_);
        owed_ = std::move(owed);
    }
    log_->refused(failure, true, now());
    // Only after owed_ is set, since absorb records against its values and adds to them.
    absorb(*item);
    target_.announceOwedChanged();
}

// The writes go into a set of their own first and are merged at the end, so a body that fails
// leaves what is owed as it was.
void PreferencesStoreQueue::absorb(Item& item) {
    RecordedWrites recorded;
    // Lets the body's reads see the values that earlier stores left owed.
    recorded.owedBefore = &owed_->values;
    bool valid = false;
    {
        const UserChanges::Carrying carrying(item.carried);
        valid = target_.record(item.body, item.published(), recorded);
    }
    if (!valid) {
        item.error = recorded.error;
        unpublish(item, false);
        return;
    }
    // What readers are shown of each key the store published, until what is owed lands: the value
    // it recorded, so that the store's own copy goes; a value it published but wrote otherwise (or
    // not at all) as published.
    std::vector<std::pair<std::string, Publication>> shown;
    for (const auto& [key, number] : item.publications) {
        const auto written = recorded.written.find(key);
        Publication publication{nullptr, number};
        // Null here means the write was of a lent value, which the branches below deal with.
        if (written != recorded.written.end() && written->second.value) {
            publication.value = written->second.value;
        } else if (const auto value = item.published().find(key); value != item.published().end()) {
            publication.value = std::make_shared<const std::optional<PreferenceValue>>(value->second);
        } else if (written != recorded.written.end() && item.publishRecorded) {
            // A lent value has no decoded form to share, so readers get its encoding. If that
            // fails the key is not published, but its write is still owed.
            const auto encoded = encodedValue(*written->second.lent);
            if (!encoded) continue;
            publication.value = std::make_shared<const std::optional<PreferenceValue>>(*encoded);
        } else {
            continue;
        }
        shown.emplace_back(key, std::move(publication));
    }
    std::vector<Publication> released;  // freed unlocked
    {
        std::lock_guard lock(publishedMutex_);
        for (auto& [key, publication] : shown) {
            auto [found, first] = published_.try_emplace(key);
            // A later publication of the key, still on its way, stays shown.
            if (!first && found->second.number > publication.number) continue;
            // An ordinary store was shown from the start and replaces just its own entry. One that
            // merely reserved a number was never shown, so with number 7 it takes over an entry
            // numbered 5, while one numbered 9 was passed over above.
            if (!first && !item.publishRecorded && found->second.number != publication.number) continue;
            released.push_back(std::exchange(found->second, publication));
            // Remembered with its number, so forgetOwed can tell this entry from a later one for
            // the key.
            owed_->publications[key] = std::move(publication);
        }
    }
    std::lock_guard lock(queueMutex_);
    // With a = 1 and b = 2 owed, a store writing a = 3 leaves a = 3 and b = 2: the set grows with
    // the keys, not with the stores.
    for (auto& [key, value] : recorded.written) owed_->values.insert_or_assign(key, std::move(value));
    UserChanges::merge(owed_->carried, item.carried);
}

void PreferencesStoreQueue::owedLanded() {
    // The user's changes it carried are saved as it goes.
    forgetOwed();
    log_->stored(now());
    target_.announceOwedChanged();
}

// Something must be owed when this is called. The set and the released values are declared before
// the lock on published_, so they are destroyed after it is let go.
std::vector<std::string> PreferencesStoreQueue::forgetOwed() {
    std::unique_ptr<Owed> forgotten;
    {
        std::lock_guard lock(queueMutex_);
        forgotten = std::move(owed_);
    }
    std::vector<std::string> keys;
    std::vector<Publication> released;  // freed unlocked
    std::lock_guard lock(publishedMutex_);
    for (const auto& [key, publication] : forgotten->publications) {
        const auto found = published_.find(key);
        // A different number belongs to a newer store still on its way, whose value readers go on
        // seeing.
        if (found == published_.end() || found->second.number != publication.number) continue;
        released.push_back(std::move(found->second));
        published_.erase(found);
        keys.push_back(key);
    }
    return keys;
}

void PreferencesStoreQueue::owedRefused(const PreferencesStoreFailure& failure) {
    {
        std::lock_guard lock(queueMutex_);
        // The first reason given stays unless a later one says more.
        if (failure.kind != PreferencesStoreFailure::Kind::other) owed_->failure = failure;
        // Each refusal starts the wait after a lock anew.
        owed_->refusedAt = now();
    }
    log_->refused(failure, true, now());
    target_.announceOwedChanged();
}

// The set is one transaction, so one invalid value drops all of it. Readers fall back to what is
// stored, hence an announcement for each key let go.
void PreferencesStoreQueue::owedInvalid() {
    const auto keys = forgetOwed();
    preferencesLog().error("Preference changes kept after a refusal were invalid and are not stored");
    for (const auto& key : keys) target_.announce(key);
    target_.announceOwedChanged();
}

// Gives each key a fresh number and returns them in the map's order, which store relies on.
std::vector<std::uint64_t> PreferencesStoreQueue::publish(const std::shared_ptr<const PublishedPreferences>& values) {
    std::vector<Publication> replaced;  // released unlocked
    std::vector<std::uint64_t> numbers;
    std::lock_guard lock(publishedMutex_);
    for (const auto& [key, value] : *values) {
        const auto number = ++lastNumber_;
        auto& entry = published_[key];
        // Points into `values`, which the queued store holds as well.
        replaced.push_back(std::exchange(
            entry, Publication{std::shared_ptr<const std::optional<PreferenceValue>>(values, &value), number}));
        numbers.push_back(number);
    }
    return numbers;
}

// Runs on the writer's thread, which lets it read owed_ without queueMutex_.
void PreferencesStoreQueue::unpublish(Item& item, bool stored) {
    std::vector<std::string> dropped;
    std::vector<Publication> released;  // freed unlocked
    {
        std::lock_guard lock(publishedMutex_);
        for (const auto& [key, number] : item.publications) {
            const auto found = published_.find(key);
            // A later publication of the key is still on its way and stays.
            if (found == published_.end() || found->second.number != number) continue;
            released.push_back(std::move(found->second));
            dropped.push_back(key);
            // Dropped while something is owed: readers see what is owed of the key, if anything.
            if (!stored && owed_) {
                if (const auto owedShown = owed_->publications.find(key); owedShown != owed_->publications.end()) {
                    found->second = owedShown->second;
                    continue;
                }
            }
            published_.erase(found);
        }
    }
    // Once landed, nothing is announced: readers were told when the value was published.
    if (stored) return;
    item.droppedInvalid = true;
    preferencesLog().error("A preference change was invalid and is not stored; the stored values are back");
    // After the lock is released, because a listener may call published(), which takes the same
    // mutex.
    for (const auto& key : dropped) target_.announce(key);
}

// Counts each key once, owed or queued, but bytes of the owed values alone: with a and b owed and
// b and c queued, that is 3 changes and the bytes of a and b.
std::optional<OwedPreferences> PreferencesStoreQueue::owed() const {
    std::lock_guard lock(queueMutex_);
    if (!owed_) return std::nullopt;
    OwedPreferences owed;
    owed.failure = owed_->failure;
    std::set<std::string> keys;
    for (const auto& [key, value] : owed_->values) {
        keys.insert(key);
        owed.bytes += bytesOf(value);
    }
    for (const auto& item : queue_) {
        for (const auto& [key, value] : item->published()) keys.insert(key);
    }
    // A store that wrote nothing still counts as the change it is.
    owed.changes = std::max<std::size_t>(keys.size(), 1);
    return owed;
}

// Counts like owed(), but also while nothing is owed, and can be 0. Stores that publish no values
// up front add no key while they are queued.
std::size_t PreferencesStoreQueue::unstored() const {
    std::lock_guard lock(queueMutex_);
    std::set<std::string> keys;
    if (owed_) {
        for (const auto& [key, value] : owed_->values) keys.insert(key);
    }
    for (const auto& item : queue_) {
        for (const auto& [key, value] : item->published()) keys.insert(key);
    }
    return keys.size();
}

// Null means nothing is published and the stored value counts; a pointer to an empty optional
// means the key is published as removed. The result stays valid after the entry is replaced.
std::shared_ptr<const std::optional<PreferenceValue>> PreferencesStoreQueue::published(const std::string& key) const {
    std::lock_guard lock(publishedMutex_);
    const auto found = published_.find(key);
    return found == published_.end() ? nullptr : found->second.value;
}

// True for a published removal too.
bool PreferencesStoreQueue::publishes(const std::string& key) const {
    std::lock_guard lock(publishedMutex_);
    return published_.contains(key);
}

std::map<std::string, bool> PreferencesStoreQueue::publishedKeys() const {
    std::map<std::string, bool> keys;
    std::lock_guard lock(publishedMutex_);
    // Relies on each entry having a value pointer, which publish and absorb see to before they
    // release the lock.
    for (const auto& [key, publication] : published_) keys.emplace(key, *publication.value != std::nullopt);
    return keys;
}

// Takes no lock, hence the writer's thread only; the pointer is good until what is owed lands or
// is dropped.
const StoreValues* PreferencesStoreQueue::owedOnWriter() const { return owed_ ? &owed_->values : nullptr; }

}  // namespace tallimo::preferences_detail
