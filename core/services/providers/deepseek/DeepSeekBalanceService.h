#pragma once
// Fetches the balance of one DeepSeek account: one GET of the API's "/user/balance" with the key as
// bearer token, under the shared rate-limit cooldown. A blocking call for a worker thread; the
// service holds only its settings.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/platform/Clock.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/deepseek/DeepSeekBalance.h"
#include "core/services/providers/deepseek/DeepSeekCredentials.h"

namespace tallimo {

class DeepSeekBalanceService {
public:
    /// The API host over HTTPS with the path "/user/balance".
    static const std::string& balanceURL();
    /// The platform page where the user creates a key ("/api_keys" on the platform's web host).
    static const std::string& apiKeysPageURL();

    /// `timeout`: 20 s in the app, 8 s in the widget host. `cooldownDirectory`: a store folder of
    /// its own (tests); none means the shared store.
    explicit DeepSeekBalanceService(double timeout, const Clock& clock = SystemClock::shared(),
                                    std::optional<std::filesystem::path> cooldownDirectory = std::nullopt);

    /// The chosen balance of the account. Throws DeepSeekBalanceError (invalidKey before anything
    /// is sent; unauthorized for 401/403; server for any status but 200; invalidResponse or
    /// unavailable for the body), UsageRequestCooldownError, CooldownStoreError, or the loader's
    /// UrlError / CancelledError unchanged.
    DeepSeekBalance fetchBalance(const DeepSeekCredentials& credentials, UrlLoader& session,
                                 std::stop_token stop = {}) const;

    /// The request fetchBalance sends for `apiKey`.
    HttpRequest makeRequest(const std::string& apiKey) const;

    /// The balance chosen from a 200 body: the first USD entry with a total above zero, else the
    /// first entry with a total above zero, else the first USD entry, else the first entry. Throws
    /// DeepSeekBalanceError: invalidResponse when the body does not decode, an entry has an empty
    /// currency or an amount that is not plain decimal text; unavailable when there are no entries.
    static DeepSeekBalance decodeBalance(std::string_view body);

    double timeout() const { return timeout_; }

private:
    double timeout_;
    const Clock* clock_;
    std::optional<std::filesystem::path> cooldownDirectory_;
};

}  // namespace tallimo
