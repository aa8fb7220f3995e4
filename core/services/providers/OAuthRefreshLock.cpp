#include "core/services/providers/OAuthRefreshLock.h"

#include <cerrno>
#include <cstring>

#include "core/platform/Container.h"
#include "core/platform/FileLock.h"
#include "core/platform/Keychain.h"
#include "core/platform/Localization.h"

namespace tallimo {

std::string CredentialRefreshLockError::message() const {
    switch (case_) {
        case Case::fileNoSuchFile:
            return localized("The file couldn’t be opened because it doesn’t exist.");
        case Case::posix:
            return localizedFormat("The operation couldn’t be completed. (%@)",
                                   {std::string(std::strerror(errorNumber_))});
    }
    return {};
}

std::string oauthRefreshLockFileName(std::string_view lockName) {
    std::string name = "oauth-refresh-";
    for (const char c : lockName) name += (c == '/') ? '-' : c;
    return name + ".lock";
}

std::string withOAuthRefreshLock(const std::string& lockName, const std::function<std::string()>& body,
                                 std::stop_token stop) {
    const auto folder = Container::appGroupFolder();
    if (!folder) throw CredentialRefreshLockError::fileNoSuchFile();
    // The "/" replacement keeps the name one component, so the file always lies in the container.
    const FileLock lock(*folder / oauthRefreshLockFileName(lockName), std::move(stop));
    if (!lock.held()) {
        const int code = lock.errorNumber();
        throw CredentialRefreshLockError::posix(code > 0 ? code : EIO);
    }
    // What the holder before stored is read here, never what this refresh read before the lock.
    const KeychainReadScope::Fresh fresh;
    return body();
}

}  // namespace tallimo
