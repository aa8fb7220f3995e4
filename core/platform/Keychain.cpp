#include "core/platform/Keychain.h"

#include <mutex>
#include <utility>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Crypto.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"

namespace tallimo {

std::string KeychainError::message() const {
    switch (status_) {
        case KeychainStatus::notAvailable:
            return localized(
                "The keyring is not available. Make sure a Secret Service provider such as GNOME Keyring is "
                "running and unlocked.");
        case KeychainStatus::interactionNotAllowed:
            return localized("The keyring is locked. Unlock it and try again.");
        default:
            return localized("The keyring refused the change.");
    }
}

namespace {

struct BackendSlot {
    std::mutex mutex;
    std::shared_ptr<KeychainBackend> installed;
};

BackendSlot& backendSlot() {
    static BackendSlot slot;
    return slot;
}

std::shared_ptr<KeychainBackend> installedBackend() {
    auto& slot = backendSlot();
    {
        std::lock_guard lock(slot.mutex);
        if (slot.installed) return slot.installed;
    }
    static const std::shared_ptr<KeychainBackend> secretService = makeSecretServiceKeychain();
    return secretService;
}

// The writes and removals this process has made, numbered: an item read before its latest write
// is read again rather than answered from memory.
struct WriteLog {
    std::mutex mutex;
    std::uint64_t count = 0;
    std::map<KeychainQuery, std::uint64_t> lastWrite;
};

WriteLog& writeLog() {
    static WriteLog log;
    return log;
}

std::uint64_t writesSoFar() {
    auto& log = writeLog();
    std::lock_guard lock(log.mutex);
    return log.count;
}

// Noted once the write has ended: a read that began before then may have seen the old bytes.
void noteWrite(const KeychainQuery& query) {
    auto& log = writeLog();
    std::lock_guard lock(log.mutex);
    log.lastWrite[query] = ++log.count;
}

bool unwrittenSince(const KeychainQuery& query, std::uint64_t readAt) {
    auto& log = writeLog();
    std::lock_guard lock(log.mutex);
    const auto found = log.lastWrite.find(query);
    return found == log.lastWrite.end() || found->second <= readAt;
}

// What a batch or a scope held is wiped when it goes: its secrets' copies are of no use then.
void wipeSecrets(KeychainItems& items) {
    for (auto& [query, bytes] : items) wipeSecret(bytes);
}

thread_local KeychainReadScope::State* currentScope = nullptr;
thread_local KeychainAnswerCheck* currentAnswerCheck = nullptr;
thread_local bool freshReads = false;

}  // namespace

struct KeychainReadScope::State {
    std::shared_ptr<KeychainBatch> batch;
    KeychainItems read;
    std::map<KeychainQuery, std::uint64_t> readAt;
    State* outer = nullptr;
    ~State() { wipeSecrets(read); }
};

KeychainReadScope::KeychainReadScope(std::shared_ptr<KeychainBatch> batch)
    : state_(std::make_unique<State>(State{std::move(batch), {}, {}, currentScope})) {
    currentScope = state_.get();
}

KeychainReadScope::~KeychainReadScope() { currentScope = state_->outer; }

KeychainAnswerCheck::KeychainAnswerCheck() : outer_(currentAnswerCheck) { currentAnswerCheck = this; }

KeychainAnswerCheck::~KeychainAnswerCheck() {
    currentAnswerCheck = outer_;
    if (outer_ && !allAnswered_) outer_->allAnswered_ = false;
}

// Notes, for the checks of this thread, a read that got no answer.
class KeychainAnswers {
public:
    static void noteUnanswered() {
        if (currentAnswerCheck) currentAnswerCheck->allAnswered_ = false;
    }
};

KeychainReadScope::Fresh::Fresh() : wasFresh_(std::exchange(freshReads, true)) {}

KeychainReadScope::Fresh::~Fresh() { freshReads = wasFresh_; }

KeychainItems KeychainBackend::copyEach(const std::vector<KeychainQuery>& queries) {
    KeychainItems items;
    for (const auto& query : queries) items.emplace(query, copyMatching(query));
    return items;
}

KeychainBatch::~KeychainBatch() { wipeSecrets(items_); }

std::optional<std::optional<Bytes>> KeychainBatch::find(const KeychainQuery& query) {
    // Held through the read: the readers that come while it runs wait for it here.
    std::lock_guard lock(mutex_);
    if (!read_) {
        readAt_ = writesSoFar();
        read_ = true;
        // A read that failed fails none of the readers, nor is it made again by each of them (each
        // would wait for a whole pass's read, and fail too): each reads its item alone.
        try {
            items_ = installedBackend()->copyEach(queries_());
        } catch (const std::exception& error) {
            Logger("Keychain").error("Reading a pass's keyring items together failed: {}", Public(error.what()));
        }
        queries_ = nullptr;
    }
    const auto found = items_.find(query);
    if (found == items_.end() || !unwrittenSince(query, readAt_)) return std::nullopt;
    return found->second;
}

namespace {

// Every call is a keyring wait, whoever makes it: on the background writer a quit may give up on
// it, as the keyring may sit behind its unlock prompt for good. Marked here, where every keyring
// call passes, rather than by each job that happens to reach the keyring. Reads inside a
// KeychainReadScope are answered here too, and writes noted for them.
class MarkedBackend final : public KeychainBackend {
public:
    std::optional<Bytes> copyMatching(const KeychainQuery& query) override {
        const BackgroundWriter::KeyringWait wait;
        // A caller checking for answers reads the keyring itself, not a scope's memory of it.
        if (currentAnswerCheck) {
            auto found = installedBackend()->lookUp(query);
            if (!found.answered) KeychainAnswers::noteUnanswered();
            return std::move(found.bytes);
        }
        auto* scope = currentScope;
        if (!scope) return installedBackend()->copyMatching(query);
        if (!freshReads) {
            if (const auto found = scope->read.find(query);
                found != scope->read.end() && unwrittenSince(query, scope->readAt[query]))
                return found->second;
            if (scope->batch) {
                if (auto held = scope->batch->find(query)) return std::move(*held);
            }
        }
        const std::uint64_t readAt = writesSoFar();
        auto bytes = installedBackend()->copyMatching(query);
        auto& held = scope->read[query];
        wipeSecret(held);
        held = bytes;
        scope->readAt[query] = readAt;
        return bytes;
    }
    KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) override {
        const BackgroundWriter::KeyringWait wait;
        const auto status = installedBackend()->update(query, bytes);
        noteWrite(query);
        return status;
    }
    KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) override {
        const BackgroundWriter::KeyringWait wait;
        const auto status = installedBackend()->add(query, bytes, accessibleAfterFirstUnlock);
        noteWrite(query);
        return status;
    }
    KeychainStatus remove(const KeychainQuery& query) override {
        const BackgroundWriter::KeyringWait wait;
        const auto status = installedBackend()->remove(query);
        noteWrite(query);
        return status;
    }
    KeychainItems copyEach(const std::vector<KeychainQuery>& queries) override {
        const BackgroundWriter::KeyringWait wait;
        return installedBackend()->copyEach(queries);
    }
    KeychainLookup lookUp(const KeychainQuery& query) override {
        const BackgroundWriter::KeyringWait wait;
        auto found = installedBackend()->lookUp(query);
        if (!found.answered) KeychainAnswers::noteUnanswered();
        return found;
    }
};

}  // namespace

KeychainBackend& keychainBackend() {
    static MarkedBackend marked;
    return marked;
}

void useKeychainBackend(std::shared_ptr<KeychainBackend> backend) {
    auto& slot = backendSlot();
    std::lock_guard lock(slot.mutex);
    slot.installed = std::move(backend);
}

}  // namespace tallimo
