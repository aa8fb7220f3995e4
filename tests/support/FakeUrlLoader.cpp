/*
 * Answers HTTP requests from scripted routes. Both route() overloads end as a matcher and a
 * responder in one list, which send() searches from the newest entry after logging the request.
 * The reply the responder gives then decides whether send() waits, throws or returns a response.
 * One mutex guards the routes and the log; it is released before the responder runs and before any
 * wait.
 */
#include "tests/support/FakeUrlLoader.h"

#include <chrono>
#include <condition_variable>

namespace tallimo::testing {

namespace {

// Waits up to `seconds` of real time; true when `stop` was requested first.
bool stoppedWithin(double seconds, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so wait_for returns false both on time-out and on a stop;
    // the stop_requested() check is what tells the two apart.
    return wake.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; }) ||
           stop.stop_requested();
}

}  // namespace

void FakeUrlLoader::route(const std::string& urlPrefix, Reply reply, std::optional<std::string> method,
                          std::optional<int> times) {
    route(
        [urlPrefix, method](const HttpRequest& request) {
            return request.url.starts_with(urlPrefix) && (!method || *method == request.method);
        },
        [reply = std::move(reply)](const HttpRequest&) { return reply; }, times);
}

void FakeUrlLoader::route(Matcher matcher, Responder responder, std::optional<int> times) {
    std::lock_guard lock(mutex_);
    routes_.push_back(Route{std::move(matcher), std::move(responder), times});
}

FakeUrlLoader::Reply FakeUrlLoader::json(int status, std::string body, HttpHeaders extraHeaders) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.headers.insert(reply.headers.end(), extraHeaders.begin(), extraHeaders.end());
    return reply;
}

HttpResponse FakeUrlLoader::send(const HttpRequest& request, std::stop_token stop) {
    // Refused like the real loader does: before anything is sent.
    validateHttpHeaders(request.headers);
    if (stop.stop_requested()) throw CancelledError();

    Responder responder;
    {
        std::lock_guard lock(mutex_);
        // Logged before the lookup, so requests without a route or with a scripted failure still
        // show in requests(). Those refused above, for their headers or an early stop, do not.
        requests_.push_back(request);
        // With a general route added first and one with `times` 1 added after it, the first
        // matching request takes the newer route (1 becomes 0) and the second falls through to the
        // general one. Matchers run under the lock, so they must not call back into this loader.
        for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) {
            if (route->remaining && *route->remaining <= 0) continue;
            if (!route->matcher(request)) continue;
            if (route->remaining) --*route->remaining;
            responder = route->responder;
            break;
        }
    }
    // The responder runs unlocked so it may inspect this loader or add routes.
    if (!responder) throw UrlError(UrlError::Code::cannotConnectToHost, "no route");
    const Reply reply = responder(request);

    // Takes precedence over delaySeconds and transportError. A request time-out of zero or less
    // means 60 seconds here.
    if (reply.blockUntilCancelled) {
        // Like a server that never answers: only the stop token or the request's time-out ends it.
        if (stoppedWithin(request.timeoutSeconds > 0 ? request.timeoutSeconds : 60, stop)) throw CancelledError();
        throw UrlError(UrlError::Code::timedOut, "no answer");
    }
    // The delay comes before the scripted error, so a reply can fail late.
    if (reply.delaySeconds > 0 && stoppedWithin(reply.delaySeconds, stop)) throw CancelledError();
    if (reply.transportError) throw UrlError(*reply.transportError, "scripted transport error");
    HttpResponse response;
    response.status = reply.status;
    response.headers = reply.headers;
    response.url = request.url;
    // The limit is inclusive: with a limit of 10, a body of 10 bytes is returned and one of 11
    // throws.
    if (request.maxBodyBytes && reply.body.size() > *request.maxBodyBytes) {
        // Like the real loader: the status line and headers came before the body and are kept.
        std::optional<HttpResponse> head;
        if (reply.status >= 100 && reply.status <= 999) head = std::move(response);
        throw UrlError(UrlError::Code::bodyTooLarge, "scripted body exceeds the limit", std::move(head));
    }
    response.body = reply.body;
    return response;
}

std::vector<HttpRequest> FakeUrlLoader::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<HttpRequest> FakeUrlLoader::requestsTo(const std::string& urlPrefix) const {
    std::lock_guard lock(mutex_);
    std::vector<HttpRequest> matching;
    for (const auto& request : requests_) {
        if (request.url.starts_with(urlPrefix)) matching.push_back(request);
    }
    return matching;
}

void FakeUrlLoader::clearRequests() {
    std::lock_guard lock(mutex_);
    // Routes stay, with their remaining counts as they are.
    requests_.clear();
}

}  // namespace tallimo::testing
