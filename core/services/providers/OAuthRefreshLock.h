#pragma once
// The lock that serialises token refreshes of one credential: across processes (the application and
// the widget host) an exclusive flock on "oauth-refresh-<name>.lock" in the app-group container, and
// inside one process the per-path mutex of FileLock, taken first. Held for one refresh only.
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/platform/Error.h"

namespace tallimo {

/// Why the refresh lock could not be taken.
class CredentialRefreshLockError : public Error {
public:
    enum class Case {
        fileNoSuchFile,  // there is no app-group container
        posix,           // opening or locking the file failed with errorNumber()
    };
    static CredentialRefreshLockError fileNoSuchFile() { return CredentialRefreshLockError(Case::fileNoSuchFile, 0); }
    static CredentialRefreshLockError posix(int errorNumber) {
        return CredentialRefreshLockError(Case::posix, errorNumber);
    }
    Case kind() const { return case_; }
    /// The errno of a posix failure (EIO when none was known); 0 otherwise.
    int errorNumber() const { return errorNumber_; }
    std::string message() const override;

private:
    CredentialRefreshLockError(Case kind, int errorNumber) : case_(kind), errorNumber_(errorNumber) {}
    Case case_;
    int errorNumber_;
};

/// "oauth-refresh-" + `lockName` with every "/" replaced by "-" + ".lock".
std::string oauthRefreshLockFileName(std::string_view lockName);

/// Runs `body` while holding the refresh lock named `lockName` and returns its result; the lock is
/// released whether `body` returns or throws (its error passes unchanged). Throws
/// CredentialRefreshLockError when there is no container or the file cannot be opened or locked,
/// CancelledError when `stop` is requested while waiting.
std::string withOAuthRefreshLock(const std::string& lockName, const std::function<std::string()>& body,
                                 std::stop_token stop = {});

}  // namespace tallimo
