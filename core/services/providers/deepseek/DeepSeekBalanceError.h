#pragma once
// The failures of a DeepSeek balance fetch. The message is what the user sees on the connection
// after a failed refresh, or in the alert when a newly entered key fails its first fetch.
#include <cstdint>
#include <string>

#include "core/platform/Error.h"
#include "core/services/providers/UsageStatusRule.h"

namespace tallimo {

class DeepSeekBalanceError : public Error {
public:
    enum class Case { server, invalidKey, unauthorized, invalidResponse, unavailable };

    explicit DeepSeekBalanceError(Case kind) : case_(kind) {}
    /// A refused HTTP status.
    static DeepSeekBalanceError server(std::int64_t status);

    /// 401/403 unauthorized, only 200 carries a body, any other status a server error.
    static UsageStatusRule<DeepSeekBalanceError> statusRule();

    Case kind() const { return case_; }
    /// The status of `server`; 0 otherwise.
    std::int64_t status() const { return status_; }
    /// DeepSeek refused the key, or it is no key at all: only another key mends it.
    bool refusesKey() const { return case_ == Case::unauthorized || case_ == Case::invalidKey; }
    std::string message() const override;

    bool operator==(const DeepSeekBalanceError& other) const {
        return case_ == other.case_ && status_ == other.status_;
    }

private:
    Case case_;
    std::int64_t status_ = 0;
};

}  // namespace tallimo
