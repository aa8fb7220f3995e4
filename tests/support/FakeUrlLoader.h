#pragma once
// A scripted stand-in for the services' servers: answers requests from a list of routes, records
// every request, and can fail, or block until cancelled, on demand. Thread-safe.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/UrlLoader.h"

namespace tallimo::testing {

class FakeUrlLoader final : public UrlLoader {
public:
    /// What a route does for a matching request.
    struct Reply {
        int status = 200;
        HttpHeaders headers;
        std::string body;
        std::optional<UrlError::Code> transportError;  // throw UrlError instead of answering
        bool blockUntilCancelled = false;              // wait for the stop token, then throw CancelledError
        double delaySeconds = 0;                       // real sleep before answering (cancellable)
    };
    using Matcher = std::function<bool(const HttpRequest&)>;
    using Responder = std::function<Reply(const HttpRequest&)>;

    /// Answers requests whose URL starts with `urlPrefix` (and whose method matches, when given).
    /// Later routes are tried first. A route with `times` set answers that many requests, then is skipped.
    void route(const std::string& urlPrefix, Reply reply, std::optional<std::string> method = std::nullopt,
               std::optional<int> times = std::nullopt);
    /// Answers requests that `matcher` accepts with what `responder` returns.
    void route(Matcher matcher, Responder responder, std::optional<int> times = std::nullopt);
    /// Convenience: a JSON body with Content-Type application/json.
    static Reply json(int status, std::string body, HttpHeaders extraHeaders = {});

    /// Requests without a route fail with UrlError::Code::cannotConnectToHost.
    HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) override;

    /// Every request sent so far, in order.
    std::vector<HttpRequest> requests() const;
    /// Requests whose URL starts with `urlPrefix`.
    std::vector<HttpRequest> requestsTo(const std::string& urlPrefix) const;
    void clearRequests();

private:
    struct Route {
        Matcher matcher;
        Responder responder;
        std::optional<int> remaining;
    };
    mutable std::mutex mutex_;
    std::vector<Route> routes_;
    std::vector<HttpRequest> requests_;
};

}  // namespace tallimo::testing
