#pragma once
// The failures of a MiniMax quota fetch, each with the text shown on the connection.
#include <cstdint>
#include <string>

#include "core/platform/Error.h"

namespace tallimo {

class MiniMaxUsageError : public Error {
public:
    enum class Case { server, api, invalidKey, unauthorized, unavailable, invalidResponse };

    /// For the cases without a number.
    explicit MiniMaxUsageError(Case kind) : case_(kind) {}
    /// An HTTP status that no other rule covers.
    static MiniMaxUsageError server(std::int64_t status) { return MiniMaxUsageError(Case::server, status); }
    /// A non-zero status code in the answer's "base_resp".
    static MiniMaxUsageError api(std::int64_t code) { return MiniMaxUsageError(Case::api, code); }

    Case kind() const { return case_; }
    /// The HTTP status of `server` or the service's code of `api`; 0 otherwise.
    std::int64_t code() const { return code_; }
    std::string message() const override;

    bool operator==(const MiniMaxUsageError& other) const { return case_ == other.case_ && code_ == other.code_; }

private:
    MiniMaxUsageError(Case kind, std::int64_t code) : case_(kind), code_(code) {}
    Case case_;
    std::int64_t code_ = 0;
};

}  // namespace tallimo
