#pragma once
// A rotating OAuth token endpoint on 127.0.0.1: each refresh token is accepted once and answered
// with the next generation of tokens. The answer is delayed so a second caller that did not wait for
// the refresh lock would be caught sending the spent token.
#include <memory>
#include <mutex>
#include <string>

#include "core/platform/UrlLoader.h"
#include "tests/support/LoopbackHttpServer.h"

namespace tallimo::testing {

class RotatingTokenServer {
public:
    RotatingTokenServer();

    /// The port to reach it on. In a racer copy of the test program (RefreshRaceFixture), the port
    /// of the server in the test's own process, which its racers call.
    int port() const;

    /// Starts a round: generation 0 of `round`'s refresh token is the one accepted next.
    void reset(const std::string& round);
    std::string refreshToken(int generation) const { return "refresh-" + round_ + "-" + std::to_string(generation); }
    std::string accessToken(int generation) const { return "access-" + round_ + "-" + std::to_string(generation); }
    int refreshes() const;
    int refusals() const;

private:
    std::string answer(const std::string& body);

    mutable std::mutex mutex_;
    std::string round_;
    int generation_ = 0;
    std::string validRefreshToken_;
    int refreshes_ = 0;
    int refusals_ = 0;
    LoopbackHttpServer http_;  // last: it serves from its own thread and stops first
};

// Sends every request to the local server instead of the service's host (same path), through the
// real libcurl loader.
class LoopbackForwarder final : public UrlLoader {
public:
    explicit LoopbackForwarder(int port) : port_(port), inner_(makeCurlUrlLoader()) {}
    HttpResponse send(const HttpRequest& request, std::stop_token stop) override;

private:
    int port_;
    std::shared_ptr<UrlLoader> inner_;
};

}  // namespace tallimo::testing
