#pragma once
// The error of every Cursor operation: sign-in poll, token renewal and usage fetch. The message is
// what the user sees (on the connection after a failed refresh, or in the sign-in alert).
#include <cstdint>
#include <string>

#include "core/platform/Error.h"

namespace tallimo {

class CursorUsageError : public Error {
public:
    enum class Case {
        server,            // status and text
        loginRejected,     // status (not shown)
        usageUnavailable,  // text, shown as it is
        unauthorized,
        invalidResponse,
        pollTimedOut,
        noActiveSubscription,
        missingRefreshToken,
        missingTokens,
    };

    static CursorUsageError server(std::int64_t status, std::string text);
    static CursorUsageError loginRejected(std::int64_t status);
    static CursorUsageError usageUnavailable(std::string text);
    static CursorUsageError unauthorized() { return CursorUsageError(Case::unauthorized); }
    static CursorUsageError invalidResponse() { return CursorUsageError(Case::invalidResponse); }
    static CursorUsageError pollTimedOut() { return CursorUsageError(Case::pollTimedOut); }
    static CursorUsageError noActiveSubscription() { return CursorUsageError(Case::noActiveSubscription); }
    static CursorUsageError missingRefreshToken() { return CursorUsageError(Case::missingRefreshToken); }
    static CursorUsageError missingTokens() { return CursorUsageError(Case::missingTokens); }

    Case kind() const { return case_; }
    /// The status of `server` and `loginRejected`; 0 otherwise.
    std::int64_t status() const { return status_; }
    /// The text of `server` and `usageUnavailable`; empty otherwise.
    const std::string& text() const { return text_; }
    std::string message() const override;

    bool operator==(const CursorUsageError& other) const {
        return case_ == other.case_ && status_ == other.status_ && text_ == other.text_;
    }

private:
    explicit CursorUsageError(Case kind, std::int64_t status = 0, std::string text = {})
        : case_(kind), status_(status), text_(std::move(text)) {}
    Case case_;
    std::int64_t status_;
    std::string text_;
};

/// Texts of `usageUnavailable` that the usage records raise.
inline constexpr const char* kCursorIncludedLimitMissingText = "Included usage limit missing from API response.";
inline constexpr const char* kCursorRequestUsageUnavailableText =
    "Cursor request-based usage data unavailable. Try again later.";

}  // namespace tallimo
