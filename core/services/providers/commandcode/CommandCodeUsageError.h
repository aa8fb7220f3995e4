#pragma once
// The failures of a Command Code usage fetch. The message is what the user sees on the connection
// after a failed refresh, or in the alert when a newly entered key fails its first fetch.
#include <cstdint>
#include <string>

#include "core/platform/Error.h"
#include "core/services/providers/UsageStatusRule.h"

namespace tallimo {

class CommandCodeUsageError : public Error {
public:
    enum class Case { unknownPlan, server, invalidKey, unauthorized, invalidResponse };

    explicit CommandCodeUsageError(Case kind) : case_(kind) {}
    /// An active plan that the plan table does not know, with its identifier as the service sent it.
    static CommandCodeUsageError unknownPlan(std::string planID);
    /// A refused HTTP status (redirects included: they are never followed).
    static CommandCodeUsageError server(std::int64_t status);

    /// 401/403 unauthorized, 2xx carries a body, any other status a server error.
    static UsageStatusRule<CommandCodeUsageError> statusRule();

    Case kind() const { return case_; }
    /// The identifier of `unknownPlan`; empty otherwise.
    const std::string& planID() const { return planID_; }
    /// The status of `server`; 0 otherwise.
    std::int64_t status() const { return status_; }
    std::string message() const override;

    bool operator==(const CommandCodeUsageError& other) const {
        return case_ == other.case_ && planID_ == other.planID_ && status_ == other.status_;
    }

private:
    Case case_;
    std::string planID_;
    std::int64_t status_ = 0;
};

}  // namespace tallimo
