/*
 * Checks each posted refresh token against the one now valid, then refuses it with a 400 or
 * rotates to the next generation and answers with the new pair. The counters and the valid token
 * change under one mutex, shared by the HTTP handler and the test's own thread. reset() must come
 * before a round's first request: until then no token is valid and every request counts as a
 * refusal.
 */
#include "tests/support/RotatingTokenServer.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/platform/Json.h"

namespace tallimo::testing {

int RotatingTokenServer::port() const {
    if (const char* elsewhere = std::getenv("TALLIMO_RACE_PORT")) return std::atoi(elsewhere);
    return http_.port();
}

RotatingTokenServer::RotatingTokenServer()
    : http_([this](const std::string&, const std::string& body) { return answer(body); }) {}

void RotatingTokenServer::reset(const std::string& round) {
    const std::lock_guard lock(mutex_);
    round_ = round;
    generation_ = 0;
    // Has to follow the assignment of round_, which refreshToken() reads: reset("3") makes
    // "refresh-3-0" the valid token.
    validRefreshToken_ = refreshToken(0);
    refreshes_ = 0;
    refusals_ = 0;
}

int RotatingTokenServer::refreshes() const {
    const std::lock_guard lock(mutex_);
    return refreshes_;
}

int RotatingTokenServer::refusals() const {
    const std::lock_guard lock(mutex_);
    return refusals_;
}

std::string RotatingTokenServer::answer(const std::string& body) {
    std::string presented;
    try {
        // A body that is no JSON object or lacks the field leaves `presented` empty, which is
        // refused below like a spent token.
        presented = parseJson(body).value("refresh_token", "");
    } catch (const std::exception&) {
    }
    Json reply;
    {
        const std::lock_guard lock(mutex_);
        if (presented.empty() || presented != validRefreshToken_) {
            ++refusals_;
            return LoopbackHttpServer::jsonResponse(
                400, R"({"error":"invalid_grant","error_description":"Refresh token reused"})");
        }
        ++refreshes_;
        ++generation_;
        validRefreshToken_ = refreshToken(generation_);  // the presented token is spent from now on
        reply = Json{{"access_token", accessToken(generation_)},
                     {"refresh_token", validRefreshToken_},
                     {"expires_in", 28800},
                     {"token_type", "Bearer"}};
    }
    // Sleeps with the mutex released, so a request arriving meanwhile is judged at once against
    // the token already rotated.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return LoopbackHttpServer::jsonResponse(200, compactJson(reply));
}

HttpResponse LoopbackForwarder::send(const HttpRequest& request, std::stop_token stop) {
    HttpRequest forwarded = request;
    const auto scheme = request.url.find("://");
    const auto path = request.url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    forwarded.url = "http://127.0.0.1:" + std::to_string(port_) +
                    (path == std::string::npos ? std::string("/") : request.url.substr(path));
    return inner_->send(forwarded, std::move(stop));
}

}  // namespace tallimo::testing
