// CursorUsageClient: the browser login's page address and its poll.
#include <algorithm>

#include "core/services/providers/UsageStatusRule.h"
#include "core/services/providers/cursor/CursorUsageClient.h"

namespace tallimo {

std::string CursorUsageClient::loginURL(const std::string& challenge, const std::string& uuid) const {
    const auto url = replacingQuery(
        endpoints_.loginPage, {{"challenge", challenge}, {"uuid", uuid}, {"mode", "login"}, {"redirectTarget", "cli"}});
    if (!url) throw CursorUsageError::invalidResponse();
    return *url;
}

CursorTokenPair CursorUsageClient::pollForTokens(const std::string& uuid, const std::string& verifier,
                                                 std::stop_token stop) const {
    // Counted on the clock that a change of the wall clock does not move.
    const double deadline = clock_->elapsedSeconds() + kPollDeadlineSeconds;
    double wait = kPollInitialWait;
    if (!(clock_->elapsedSeconds() < deadline)) throw CursorUsageError::pollTimedOut();

    while (true) {
        throwIfStopRequested(stop);
        const auto url = replacingQuery(endpoints_.loginPoll, {{"uuid", uuid}, {"verifier", verifier}});
        if (!url) throw CursorUsageError::invalidResponse();
        HttpRequest request;
        request.url = *url;
        request.timeoutSeconds = timeout_;

        const HttpResponse response = send(request, stop);
        const int status = response.status;
        if (isSuccessStatus(status)) {
            // Only the camel-case keys of the approved reply count here.
            Json json = Json::object();
            try {
                json = parseJson(response.body);
            } catch (const JsonDecodeError&) {
            }
            const auto access = stringValue(member(&json, "accessToken"));
            const auto refresh = stringValue(member(&json, "refreshToken"));
            if (access && refresh) return CursorTokenPair{*access, *refresh};
            throw CursorUsageError::missingTokens();
        }
        if (status == 400 || status == 401 || status == 403 || status == 410) {
            throw CursorUsageError::loginRejected(status);
        }
        // 404 (not approved yet) and every other status: ask again after a longer wait. The
        // deadline is checked before each wait, not after it.
        wait = std::min(wait * kPollWaitGrowth, kPollMaximumWait);
        if (!(clock_->elapsedSeconds() < deadline)) throw CursorUsageError::pollTimedOut();
        throwIfStopRequested(stop);
        clock_->sleepFor(wait, stop);
    }
}

}  // namespace tallimo
