/*
 * Turns the widget's fetch failures into diagnostic text and supplies the factories with which a
 * status check builds them; only the server case carries its status, so a 503 reads
 * "server(status: 503)".
 */
#include "widget/fetch/WidgetUsageFetchError.h"

namespace tallimo {

std::string WidgetUsageFetchError::description() const {
    switch (case_) {
        case Case::server:
            return "server(status: " + std::to_string(status_) + ")";
        case Case::invalidResponse:
            return "invalidResponse";
        case Case::unauthorized:
            return "unauthorized";
        case Case::subscriptionRequired:
            return "subscriptionRequired";
        case Case::permissionDenied:
            return "permissionDenied";
    }
    // Reached only when case_ holds a value outside the enumerators.
    return "invalidResponse";
}

UsageStatusRule<WidgetUsageFetchError> WidgetUsageFetchError::statusRule() {
    return {
        .invalidResponse = [] { return invalidResponse(); },
        .unauthorized = [] { return unauthorized(); },
        .server = [](int status, const std::string&) { return server(status); },
    };
}

}  // namespace tallimo
