/*
 * Asks the DeepSeek API for an account's balance and reduces the answer to one balance record. A
 * fetch checks the key's syntax, sends the built request through the shared request guard and
 * hands the body to the decoder. Decoding has two stages: the JSON is first read into plain
 * structs whose amounts are still text, then each entry is converted to decimals and one entry is
 * chosen. Faults found in the body surface as DeepSeekBalanceError, so callers see no JSON error
 * from the decoder.
 */
#include "core/services/providers/deepseek/DeepSeekBalanceService.h"

#include <vector>

#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/services/providers/APIKeySyntax.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"

namespace tallimo {

namespace {

DeepSeekBalanceError invalidResponse() { return DeepSeekBalanceError(DeepSeekBalanceError::Case::invalidResponse); }

// An amount as the service writes it: optional minus, digits, optionally a point and digits; blanks
// around it are forgiven. No plus sign, exponent, grouping or bare point.
Decimal amount(const std::string& text) {
    const auto value = Decimal::fromPlainText(trimWhitespaceAndNewlines(text));
    if (!value) throw invalidResponse();
    return *value;
}

// Amounts stay as text here; decodeBalance converts them, so a malformed amount is reported there
// and not by the JSON reader.
struct BalanceInfo {
    std::string currency;
    std::string totalBalance;
    std::string grantedBalance;
    std::string toppedUpBalance;
};

struct Response {
    bool isAvailable = false;
    std::vector<BalanceInfo> balanceInfos;

    // Every key is required and every amount must be a JSON string.
    static Response decode(const JsonReader& reader) {
        Response response;
        response.isAvailable = reader.boolean("is_available");
        for (const JsonReader& entry : reader.at("balance_infos").elements()) {
            response.balanceInfos.push_back({entry.string("currency"), entry.string("total_balance"),
                                             entry.string("granted_balance"), entry.string("topped_up_balance")});
        }
        return response;
    }
};

}  // namespace

const std::string& DeepSeekBalanceService::balanceURL() {
    static const std::string url = std::string(endpoints::kDeepSeekApiBaseURL) + "/user/balance";
    return url;
}

const std::string& DeepSeekBalanceService::apiKeysPageURL() {
    static const std::string url = std::string(endpoints::kDeepSeekPlatformBaseURL) + "/api_keys";
    return url;
}

DeepSeekBalanceService::DeepSeekBalanceService(double timeout, const Clock& clock,
                                               std::optional<std::filesystem::path> cooldownDirectory)
    : timeout_(timeout), clock_(&clock), cooldownDirectory_(std::move(cooldownDirectory)) {}

HttpRequest DeepSeekBalanceService::makeRequest(const std::string& apiKey) const {
    HttpRequest request;
    request.url = balanceURL();
    request.timeoutSeconds = timeout_;
    request.headers = {{"Authorization", "Bearer " + apiKey}, {"Accept", "application/json"}};
    return request;
}

DeepSeekBalance DeepSeekBalanceService::fetchBalance(const DeepSeekCredentials& credentials, UrlLoader& session,
                                                     std::stop_token stop) const {
    // makeRequest puts the key into the header unchecked, so this test has to come first.
    if (!isValidAPIKeySyntax(credentials.apiKey)) throw DeepSeekBalanceError(DeepSeekBalanceError::Case::invalidKey);
    const HttpResponse response =
        UsageRequestGuard(session, *clock_, cooldownDirectory_)
            .sendAccepted(makeRequest(credentials.apiKey), DeepSeekBalanceError::statusRule(), stop);
    return decodeBalance(response.body);
}

DeepSeekBalance DeepSeekBalanceService::decodeBalance(std::string_view body) {
    Response response;
    try {
        const Json json = parseJson(body);
        // Response holds its own strings, so it can outlive the Json value, which ends with this
        // block.
        response = Response::decode(JsonReader(json));
    } catch (const JsonDecodeError&) {
        throw invalidResponse();
    }

    std::vector<DeepSeekBalance> balances;
    // All entries are converted before one is chosen, so a single bad amount rejects the whole
    // answer even if another entry would have won.
    for (const BalanceInfo& info : response.balanceInfos) {
        if (info.currency.empty()) throw invalidResponse();
        const Decimal total = amount(info.totalBalance);
        const Decimal granted = amount(info.grantedBalance);
        const Decimal toppedUp = amount(info.toppedUpBalance);
        // Availability is reported once per account; each entry gets a copy, and it plays no part
        // in the choice below.
        balances.push_back({info.currency, total, granted, toppedUp, response.isAvailable});
    }
    // An empty list must stop here, because the last fallback calls front().
    if (balances.empty()) throw DeepSeekBalanceError(DeepSeekBalanceError::Case::unavailable);

    // Prefer dollars, but a funded balance in another currency over an empty dollar one.
    const Decimal zero;
    // Returns a pointer into `balances`, valid only inside this function; the callers below copy
    // the record out.
    const auto first = [&](auto&& matches) -> const DeepSeekBalance* {
        for (const DeepSeekBalance& balance : balances) {
            if (matches(balance)) return &balance;
        }
        return nullptr;
    };
    // With CNY 100 before USD 5 this picks USD 5. With USD 0 and CNY 50 the next test picks CNY,
    // and with both at 0 the third picks USD.
    if (const auto* chosen = first([&](const auto& b) { return b.currency == "USD" && b.total > zero; }))
        return *chosen;
    if (const auto* chosen = first([&](const auto& b) { return b.total > zero; })) return *chosen;
    if (const auto* chosen = first([&](const auto& b) { return b.currency == "USD"; })) return *chosen;
    return balances.front();
}

}  // namespace tallimo
