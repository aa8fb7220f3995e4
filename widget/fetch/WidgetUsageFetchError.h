#pragma once
// The widget fetcher's own failures. They reach the widget's log and sync log only, never its views,
// so each case has a diagnostic description and no translated text.
#include <string>

#include "core/platform/Error.h"
#include "core/services/providers/UsageStatusRule.h"

namespace tallimo {

class WidgetUsageFetchError : public Error {
public:
    enum class Case { server, invalidResponse, unauthorized, subscriptionRequired, permissionDenied };

    static WidgetUsageFetchError server(int status) { return WidgetUsageFetchError(Case::server, status); }
    static WidgetUsageFetchError invalidResponse() { return WidgetUsageFetchError(Case::invalidResponse, 0); }
    static WidgetUsageFetchError unauthorized() { return WidgetUsageFetchError(Case::unauthorized, 0); }
    static WidgetUsageFetchError subscriptionRequired() { return WidgetUsageFetchError(Case::subscriptionRequired, 0); }
    static WidgetUsageFetchError permissionDenied() { return WidgetUsageFetchError(Case::permissionDenied, 0); }

    Case kind() const { return case_; }
    int status() const { return status_; }
    /// "server(status: 500)", "unauthorized", ...
    std::string description() const;
    std::string message() const override { return description(); }
    bool operator==(const WidgetUsageFetchError& other) const {
        return case_ == other.case_ && status_ == other.status_;
    }

    /// The status rule of the widget's own requests: 2xx accepted, 401/403 unauthorized, any other
    /// status server(status), no HTTP answer invalidResponse.
    static UsageStatusRule<WidgetUsageFetchError> statusRule();

private:
    WidgetUsageFetchError(Case kind, int status) : case_(kind), status_(status) {}
    Case case_;
    int status_;
};

}  // namespace tallimo
