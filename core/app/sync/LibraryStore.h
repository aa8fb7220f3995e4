#pragma once
// Where the connection library is stored: the one writer of the active library. The catalog holds
// a local one, and stores through the sync's own while sync is on for the active library (which
// writes the rows that record the change in the same transaction); ConnectionSyncController says
// which, and the catalog asks at each store, so the two switch when sync switches.
#include <vector>

#include "core/platform/Preferences.h"
#include "core/services/credentials/AccountConnectionRecord.h"

namespace tallimo {

class LibraryStore {
public:
    virtual ~LibraryStore() = default;
    /// Stores `records` as the active library. `grown`: the library stored before could not be
    /// read, so `records` adds and edits connections but is no evidence that any other was removed.
    /// `with`: values stored in the same transaction as this library (the legacy migration's flag
    /// with the library that holds the migrated connections), never without it: owed with the
    /// library until a store of it lands.
    virtual void store(const std::vector<AccountConnectionRecord>& records, bool grown, PublishedPreferences with) = 0;
};

}  // namespace tallimo
