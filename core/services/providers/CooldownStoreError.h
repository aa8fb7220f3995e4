#pragma once
// A failure of the rate-limit cooldown store itself (its folder, its lock file, writing an entry).
// It is never turned into a cooldown: the request that needed the store fails with it unchanged.
#include <string>

#include "core/platform/Error.h"

namespace tallimo {

class CooldownStoreError : public Error {
public:
    enum class Case {
        folderUnavailable,  // no folder could be chosen or created
        lockUnavailable,    // "store.lock" could not be opened or locked
        writeFailed,        // an entry could not be written
    };
    /// `errorNumber` is the failing call's errno; 0 or a negative value becomes EIO.
    CooldownStoreError(Case kind, int errorNumber);

    Case kind() const { return case_; }
    /// The POSIX error number (never 0).
    int errorNumber() const { return errorNumber_; }
    std::string message() const override;

private:
    Case case_;
    int errorNumber_;
};

}  // namespace tallimo
