#pragma once
// The error of a usage request that must not be sent yet because the service asked us to back off.
// Shared by the app and the widget host: both obey the same cooldown store.
#include <string>

#include "core/platform/Date.h"
#include "core/platform/Error.h"

namespace tallimo {

class UsageRequestCooldownError : public Error {
public:
    explicit UsageRequestCooldownError(Date retryAt) : retryAt_(retryAt) {}
    /// The end of the cooldown: no request with the same key may be sent before it.
    Date retryAt() const { return retryAt_; }
    /// The reason phrase of HTTP status 429 ("too many requests"), localised; retryAt is not part of it.
    std::string message() const override;

    bool operator==(const UsageRequestCooldownError& other) const { return retryAt_ == other.retryAt_; }

private:
    Date retryAt_;
};

}  // namespace tallimo
