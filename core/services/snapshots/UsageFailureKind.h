#pragma once
// What a failed refresh asks of the user beyond its message, carried on the snapshot beside the
// message so that the views choose by it, never by the message's words (which are localised, and
// may be reworded): a key the service refused is mended only by connecting again.
#include <exception>

namespace tallimo {

enum class UsageFailureKind {
    /// Waiting, or trying again, may mend it.
    other,
    /// The service refused the connection's key or token: only a new one mends it.
    refusedCredential,
};

/// The kind of the failure `error` (a failed refresh's exception).
UsageFailureKind usageFailureKind(const std::exception_ptr& error);

}  // namespace tallimo
