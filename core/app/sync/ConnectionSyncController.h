#pragma once
// What the connection catalog and the application model need of the cross-device sync of the
// connection list. The catalog makes one controller and keeps it for its whole life; every call
// happens on the main thread. LocalConnectionSyncController is the controller while sync is off:
// it keeps nothing and uploads nothing.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/sync/LibraryStore.h"
#include "core/services/credentials/AccountConnectionRecord.h"

namespace tallimo {

class ConnectionSyncController {
public:
    virtual ~ConnectionSyncController() = default;

    /// While true, no synchronisation step starts.
    bool isDemoMode = false;
    /// Called right after the controller stored a changed library or switched the active one.
    std::function<void()> onConnectionsChanged;
    /// While onConnectionsChanged runs for a library the controller made and stored itself: its
    /// records, in the stored order, shared with the write that stores them, so the listener keeps
    /// them as they are instead of decoding what was just encoded or copying it (a large library
    /// takes a while, and its size again). Null otherwise: the listener reads the stored library.
    virtual std::shared_ptr<const std::vector<AccountConnectionRecord>> storedLibrary() const { return nullptr; }
    /// Once, as the catalog first loads the library: the active library as this controller found it
    /// stored (or stored it) at its start, the same as its own records and sharing their texts, so
    /// the catalog does not decode a second copy of every name. Null when it has none to hand: the
    /// catalog then reads the stored library.
    virtual std::shared_ptr<const std::vector<AccountConnectionRecord>> takeStartLibrary() { return nullptr; }

    /// Whether the active library is this controller's to store (through libraryStore(), with what
    /// it records of the change, in one write); otherwise the caller stores it itself.
    virtual bool storesLibrary() const { return false; }
    /// The store of the active library while this controller stores it (storesLibrary()); null
    /// otherwise, when the caller's own store writes it.
    virtual LibraryStore* libraryStore() { return nullptr; }
    /// The caller stored `records` itself (this controller does not store the library): what the
    /// controller keeps of them, if anything.
    virtual void libraryDidChange(const std::vector<AccountConnectionRecord>& records) { (void)records; }
    /// The same for a library whose stored form could not be read before this change: `records`
    /// adds and edits connections but is no evidence that any other connection was removed.
    virtual void libraryDidGrow(const std::vector<AccountConnectionRecord>& records) { (void)records; }
    /// Drops the results of running steps and stops the sync engine until demo mode ends.
    virtual void pauseForDemoMode() = 0;
    /// Recomputes the published status (how many synchronised connections still wait for credentials).
    /// The keyring is read off the main thread, and only for connections it has not answered for
    /// since they last changed; the new status is published later, from the main queue.
    virtual void refreshStatus() = 0;
    /// A refresh found that `connection` has no usable credentials on this computer: the status
    /// counts it as waiting without reading the keyring again (a refresh of every connection of a
    /// library that just arrived says so once per connection).
    virtual void credentialsMissing(const AccountConnectionRecord& connection) { (void)connection; }
    /// A refresh found usable credentials for `connection`: a status that counted it as waiting
    /// asks the keyring about it (and it alone) again.
    virtual void credentialsFound(const AccountConnectionRecord& connection) { (void)connection; }
    /// A window came to the front: one automatic step, whose failures are never shown to the caller.
    virtual void syncInForeground() {}
    /// Starts one fetch-then-send cycle when sync is on and idle; `done` runs on the main thread when
    /// it has ended (at once when there is nothing to do).
    virtual void syncNow(std::function<void()> done = {}) = 0;
};

class LocalConnectionSyncController final : public ConnectionSyncController {
public:
    void pauseForDemoMode() override {}
    void refreshStatus() override {}
    void syncNow(std::function<void()> done = {}) override {
        if (done) done();
    }
};

}  // namespace tallimo
