#pragma once
// The failures of a Muse Code usage fetch and of its device sign-in. The message is what the user
// sees on the connection, or in the alert of a failed sign-in.
#include <cstdint>
#include <string>

#include "core/platform/Error.h"
#include "core/services/providers/UsageStatusRule.h"

namespace tallimo {

class MuseCodeError : public Error {
public:
    enum class Case { server, unauthorized, subscriptionRequired, paymentRequired, invalidResponse, expired, denied };

    explicit MuseCodeError(Case kind) : case_(kind) {}
    /// A refused HTTP status (redirects included: they are never followed).
    static MuseCodeError server(std::int64_t status);
    static MuseCodeError invalidResponse() { return MuseCodeError(Case::invalidResponse); }

    /// The usage request's rule: 401/403 unauthorized, only 200 carries a body, any other status a
    /// server error.
    static UsageStatusRule<MuseCodeError> statusRule();

    Case kind() const { return case_; }
    /// The status of `server`; 0 otherwise.
    std::int64_t status() const { return status_; }
    std::string message() const override;

    bool operator==(const MuseCodeError& other) const { return case_ == other.case_ && status_ == other.status_; }

private:
    Case case_;
    std::int64_t status_ = 0;
};

}  // namespace tallimo
