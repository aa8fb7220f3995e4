/*
 * Words sync failures for the user and checks the names used for records and writer folders. The
 * wording follows the cause rather than the code, because one code can cover several remedies:
 * permissionFailure comes with both readOnly and noPermission.
 */
#include "core/platform/cloud/CloudDatabase.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string CloudError::message() const {
    switch (cause) {
        case CloudFolderCause::full:
            return localized("The disk of the sync folder is full. Free up space, then try Sync Now.");
        case CloudFolderCause::readOnly:
            return localized(
                "The sync folder is on a read-only file system. Mount it with write access, or choose another sync "
                "folder, then try Sync Now.");
        case CloudFolderCause::noPermission:
            return localized(
                "You do not have permission to use this sync folder. Check its permissions or contact "
                "support.");
        case CloudFolderCause::gone:
            return localized(
                "The sync folder is temporarily unavailable. Make sure it is mounted and reachable, then "
                "try syncing again.");
        case CloudFolderCause::other:
            return localized("The sync folder is temporarily unavailable. Try syncing again later.");
        // Errors built from a code alone end here, so invalidArguments reads "Sync error 12"; the
        // detail text is left out.
        case CloudFolderCause::unknown:
            break;
    }
    return "Sync error " + std::to_string(code_);
}

// Lower-case digits are refused, although Uuid::parse takes them, so each identifier has one
// accepted spelling and names can be compared as plain strings. No accepted name holds a slash or
// a dot, so it is a single path component.
bool isCloudRecordName(std::string_view name) {
    if (name.size() != 36) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace tallimo
