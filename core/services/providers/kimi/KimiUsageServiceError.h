/*
 * Models a failed Kimi usage fetch as one exception type, whose case tells callers how to react
 * and whose number matters for server alone. Objects are made through the static factories, since
 * the constructor is private, and message() derives the text from the case when asked.
 */
#pragma once
// The errors of the Kimi usage request, each with the message the user sees on the connection.
#include <cstdint>
#include <string>

#include "core/platform/Error.h"

namespace tallimo {

class KimiUsageServiceError : public Error {
public:
    enum class Case {
        server,  // status
        invalidResponse,
        unauthorized,
        subscriptionRequired,
        permissionDenied,
        decoding,
        noUsageData,
    };

    // KimiUsageService passes either an HTTP status or the reply's envelope code, and the latter
    // is a 64-bit value.
    static KimiUsageServiceError server(std::int64_t status);
    static KimiUsageServiceError invalidResponse() { return KimiUsageServiceError(Case::invalidResponse); }
    static KimiUsageServiceError unauthorized() { return KimiUsageServiceError(Case::unauthorized); }
    static KimiUsageServiceError subscriptionRequired() { return KimiUsageServiceError(Case::subscriptionRequired); }
    static KimiUsageServiceError permissionDenied() { return KimiUsageServiceError(Case::permissionDenied); }
    static KimiUsageServiceError decoding() { return KimiUsageServiceError(Case::decoding); }
    static KimiUsageServiceError noUsageData() { return KimiUsageServiceError(Case::noUsageData); }

    Case kind() const { return case_; }
    /// The status of `server`; 0 otherwise.
    std::int64_t status() const { return status_; }
    std::string message() const override;

    // The number counts too: server(500) and server(502) differ, while two unauthorized errors are
    // equal because both hold 0.
    bool operator==(const KimiUsageServiceError& other) const {
        return case_ == other.case_ && status_ == other.status_;
    }

private:
    explicit KimiUsageServiceError(Case kind, std::int64_t status = 0) : case_(kind), status_(status) {}
    Case case_;
    std::int64_t status_;
};

}  // namespace tallimo
