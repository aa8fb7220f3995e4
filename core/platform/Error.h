#pragma once
// Base of every error the system reports. message() is the user-facing (localised) text.
#include <exception>
#include <string>

namespace tallimo {

class Error : public std::exception {
public:
    /// The user-facing text of this error.
    virtual std::string message() const = 0;
    /// Same as message(), for code that only knows std::exception.
    const char* what() const noexcept override;

private:
    mutable std::string whatCache_;
};

/// An operation stopped because its stop token was triggered. Never shown as a failure.
class CancelledError : public Error {
public:
    std::string message() const override { return "Cancelled"; }
};

}  // namespace tallimo
