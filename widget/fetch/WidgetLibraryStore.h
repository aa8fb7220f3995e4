#pragma once
// The widget host's one write of the connection library, which the application's stores own
// otherwise: the one-time legacy migration's, when the widget host happens to run it first. It is
// the migration's save there.
#include <vector>

#include "core/platform/Preferences.h"
#include "core/services/credentials/AccountConnectionRecord.h"

namespace tallimo {

class WidgetLibraryStore {
public:
    /// Stores the migrated `records` as the active library only where none is stored (nothing, or an
    /// empty list), with the migration's flag in the same transaction. A library that is there,
    /// readable or not, is never replaced by one made without reading it: when it already holds a
    /// connection of each migrated service's single-account item (an earlier version stored them but
    /// not the flag) only the flag is stored, else nothing, and the application's catalog takes the
    /// records into the library it read at its next start; so does it while sync stores the active
    /// library (a synced library holds cloud copies with their sync rows, which only the application
    /// makes). With no records the flag is stored alone. Decided again inside the write, against what is stored then
    /// (another process may have stored meanwhile).
    static void storeMigrated(PreferencesSuite& suite, const std::vector<AccountConnectionRecord>& records);
};

}  // namespace tallimo
