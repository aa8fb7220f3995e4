#pragma once
// The store of the connection library while sync does not store it: the active library's key of the
// shared suite, published at once and written behind on the writer, with the backup of unreadable
// bytes and the values handed with it in the same transaction. A store the disk refuses is the
// suite's to owe: it stays published and is stored again, in order, until it lands. Main thread only.
#include <memory>
#include <vector>

#include "core/app/sync/LibraryStore.h"
#include "core/platform/Preferences.h"
#include "core/services/credentials/AccountConnectionRecord.h"

namespace tallimo {

class LocalLibraryStore final : public LibraryStore {
public:
    explicit LocalLibraryStore(std::shared_ptr<PreferencesSuite> suite) : suite_(std::move(suite)) {}
    LocalLibraryStore(const LocalLibraryStore&) = delete;
    LocalLibraryStore& operator=(const LocalLibraryStore&) = delete;

    /// Stores `records`, the library as it is now, as the active library (`grown` changes nothing
    /// here: the whole list is stored), with `with` in the same transaction.
    void store(const std::vector<AccountConnectionRecord>& records, bool grown, PublishedPreferences with) override;

private:
    std::shared_ptr<PreferencesSuite> suite_;
};

}  // namespace tallimo
