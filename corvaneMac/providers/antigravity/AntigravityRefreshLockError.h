#pragma once
// The cross-process refresh lock of an Antigravity credential could not be taken: there is no
// shared container, or its lock file could not be opened or locked. The fetch fails with it
// unchanged and sends nothing.
#include <string>

#include "platform/Error.h"

namespace tallimo {

class AntigravityRefreshLockError : public Error {
public:
    enum class Case {
        noContainer,      // the app-group container is missing (ENOENT)
        lockUnavailable,  // the lock file could not be opened or locked
    };
    /// `errorNumber` is the failing call's errno; 0 or a negative value becomes EIO.
    AntigravityRefreshLockError(Case kind, int errorNumber);

    Case kind() const { return case_; }
    /// The POSIX error number (never 0).
    int errorNumber() const { return errorNumber_; }
    std::string message() const override;

private:
    Case case_;
    int errorNumber_;
};

}  // namespace tallimo
