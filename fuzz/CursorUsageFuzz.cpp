// The Cursor usage and login replies: whatever the bytes, the readers and builders end in a value or
// one of the builders' own usage errors, and the values keep their promises (a bucket's limit is
// positive, credits are never negative, a token pair always has an access token, a token's expiry
// is a finite date). The input is also read as an access token.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/providers/cursor/CursorUsageClient.h"

namespace {

using tallimo::CursorPlanUsageFacts;
using tallimo::CursorUsageClient;
using tallimo::CursorUsageError;
using tallimo::CursorUsageResponse;
using tallimo::Json;

template <class Build>
void build(Build run) {
    try {
        (void)run();
    } catch (const CursorUsageError& error) {
        switch (error.kind()) {
            case CursorUsageError::Case::noActiveSubscription:
            case CursorUsageError::Case::usageUnavailable:
                break;
            default:
                std::abort();
        }
    }
}

void checkBucket(const Json* value) {
    const auto bucket = CursorUsageClient::usageBucket(value);
    if (bucket && !(bucket->limit > 0)) std::abort();
}

void readTokens(std::string_view text) {
    (void)CursorUsageClient::jwtPayload(text);
    if (const auto user = CursorUsageClient::userID(text); user && user->empty()) std::abort();
    if (const auto exp = CursorUsageClient::expirationDate(text);
        exp && !std::isfinite(exp->secondsSinceReferenceDate)) {
        std::abort();
    }
    if (const auto pair = CursorUsageClient::tokenPair(text); pair && pair->accessToken.empty()) std::abort();
    (void)CursorUsageClient::dashboardCookie(std::string(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    readTokens(bytes);

    Json document;
    try {
        document = tallimo::parseJson(bytes);
    } catch (const tallimo::JsonDecodeError&) {
        return 0;
    }
    const Json* doc = &document;

    const CursorPlanUsageFacts facts(document);
    const std::optional<std::string> plans[] = {std::nullopt, "pro", "team", "enterprise"};
    for (const auto& plan : plans) {
        (void)CursorUsageClient::shouldUseUsageSummary(facts, plan);
        if (document.is_object()) {
            build([&] { return CursorUsageClient::planUsageResponse(document, plan); });
            build([&] { return CursorUsageClient::requestUsageResponse(document, plan); });
        }
        build([&] { return CursorUsageClient::summaryResponse(doc, doc, plan); });
        build([&] { return CursorUsageClient::summaryResponse(doc, nullptr, plan); });
    }
    (void)CursorUsageClient::displayPlanName(
        CursorUsageClient::stringValue(CursorUsageClient::member(doc, "membershipType")));
    (void)CursorUsageClient::billingCycleEnd(document);
    (void)CursorUsageClient::summaryResetDate(doc, doc);

    checkBucket(doc);
    for (const char* key : {"overall", "onDemand", "pooled"}) checkBucket(CursorUsageClient::member(doc, key));
    CursorUsageResponse response;
    CursorUsageClient::applyOnDemand(doc, response);
    CursorUsageClient::applySummaryTotals(doc, response);
    CursorUsageClient::applySpendLimitUsage(document, response);

    const double customer = CursorUsageClient::customerCredits(document);
    if (customer < 0) std::abort();
    if (CursorUsageClient::creditsRemainingCents(doc, customer) < 0) std::abort();
    return 0;
}
