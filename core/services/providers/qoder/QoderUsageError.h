#pragma once
// The failures of the Qoder client (token exchange and usage), each with the text shown on the
// connection.
#include <cstdint>
#include <string>

#include "core/platform/Error.h"

namespace tallimo {

class QoderUsageError : public Error {
public:
    enum class Case { server, invalidPAT, unauthorized, unavailable, invalidResponse };

    /// For the cases without a status.
    explicit QoderUsageError(Case kind) : case_(kind) {}
    /// An answer status that no other rule covers.
    static QoderUsageError server(std::int64_t status) { return QoderUsageError(Case::server, status); }

    Case kind() const { return case_; }
    /// The HTTP status of `server`; 0 otherwise.
    std::int64_t status() const { return status_; }
    std::string message() const override;

    bool operator==(const QoderUsageError& other) const { return case_ == other.case_ && status_ == other.status_; }

private:
    QoderUsageError(Case kind, std::int64_t status) : case_(kind), status_(status) {}
    Case case_;
    std::int64_t status_ = 0;
};

}  // namespace tallimo
