#pragma once
// Why a tokens profile could not be linked or loaded. The cases carry no payload; the profile page
// picks the message. `notConfigured`: this build names no leaderboard host (its placeholder under the
// reserved ".invalid" domain found no address), which no connection mends.
#include <string>

#include "core/platform/Error.h"

namespace tallimo {

class TokensProfileError : public Error {
public:
    enum class Case { notFound, ambiguous, invalidUsername, unavailable, notConfigured };

    explicit TokensProfileError(Case kind) : case_(kind) {}
    Case kind() const { return case_; }
    std::string message() const override;

    bool operator==(const TokensProfileError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

}  // namespace tallimo
