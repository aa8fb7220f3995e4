#pragma once
// The failures of an OpenCode Go usage fetch, each with the text shown on the connection.
#include <cstdint>
#include <string>

#include "core/platform/Error.h"

namespace tallimo {

class OpenCodeGoUsageError : public Error {
public:
    enum class Case { server, invalidKey, unauthorized, subscriptionRequired, unavailable, invalidResponse };

    /// For the cases without a status.
    explicit OpenCodeGoUsageError(Case kind) : case_(kind) {}
    /// An HTTP status that no other rule covers.
    static OpenCodeGoUsageError server(std::int64_t status) { return OpenCodeGoUsageError(Case::server, status); }

    Case kind() const { return case_; }
    /// The HTTP status of `server`; 0 otherwise.
    std::int64_t status() const { return status_; }
    std::string message() const override;

    bool operator==(const OpenCodeGoUsageError& other) const {
        return case_ == other.case_ && status_ == other.status_;
    }

private:
    OpenCodeGoUsageError(Case kind, std::int64_t status) : case_(kind), status_(status) {}
    Case case_;
    std::int64_t status_ = 0;
};

}  // namespace tallimo
