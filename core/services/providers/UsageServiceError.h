#pragma once
// The error of the Codex, Claude and Grok usage services (and two conditions the catalog raises
// itself: an empty access token, a service it cannot refresh). The message is what the user sees on
// the connection after a failed refresh.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform/Error.h"
#include "core/services/providers/UsageStatusRule.h"

namespace tallimo {

/// The text of a failed answer shown to the user: the body as UTF-8 cut to its first 240
/// user-perceived characters, or the localised "Unknown server error" when it is not UTF-8. Nothing
/// is trimmed or appended; an empty body gives an empty text.
std::string cappedBodyText(std::string_view body);

class UsageServiceError : public Error {
public:
    enum class Case { server, decoding, invalidResponse, unauthorized };

    /// A refused status with its capped body text.
    static UsageServiceError server(std::int64_t status, std::string text);
    /// An answer that did not decode; `detail` names where (chosen per service).
    static UsageServiceError decoding(std::string detail);
    static UsageServiceError invalidResponse();
    static UsageServiceError unauthorized();

    /// The shared status rule with these errors (401/403 unauthorized, 2xx accepted, any other status
    /// a server error with the capped body text).
    static UsageStatusRule<UsageServiceError> statusRule();

    Case kind() const { return case_; }
    /// The status of `server`; 0 otherwise.
    std::int64_t status() const { return status_; }
    /// The body text of `server` or the detail of `decoding`; empty otherwise.
    const std::string& text() const { return text_; }
    std::string message() const override;

    bool operator==(const UsageServiceError& other) const {
        return case_ == other.case_ && status_ == other.status_ && text_ == other.text_;
    }

private:
    UsageServiceError(Case kind, std::int64_t status, std::string text)
        : case_(kind), status_(status), text_(std::move(text)) {}
    Case case_;
    std::int64_t status_;
    std::string text_;
};

}  // namespace tallimo
