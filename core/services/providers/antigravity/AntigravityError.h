#pragma once
// The failures of the Antigravity provider: its Cloud Code requests, its Google token requests and
// its stored record. The message is what the user sees on the connection after a failed refresh.
#include <cstdint>
#include <string>

#include "core/platform/Error.h"

namespace tallimo {

class AntigravityError : public Error {
public:
    enum class Case { server, notSignedIn, unauthorized, forbidden, invalidResponse };

    explicit AntigravityError(Case kind) : case_(kind) {}
    /// A refused HTTP status.
    static AntigravityError server(std::int64_t status);

    Case kind() const { return case_; }
    /// The status of `server`; 0 otherwise.
    std::int64_t status() const { return status_; }
    std::string message() const override;

    bool operator==(const AntigravityError& other) const { return case_ == other.case_ && status_ == other.status_; }

private:
    Case case_;
    std::int64_t status_ = 0;
};

}  // namespace tallimo
