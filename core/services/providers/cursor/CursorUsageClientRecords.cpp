// CursorUsageClient: the builders that read the Cursor replies into a CursorUsageResponse.
#include <cmath>
#include <vector>

#include "core/platform/Text.h"
#include "core/services/providers/InternetDateTime.h"
#include "core/services/providers/cursor/CursorUsageClient.h"

namespace tallimo {

namespace {

using Client = CursorUsageClient;

// A null `object` gives an empty result, so the builders below can pass on a failed lookup without
// a test of their own.
std::optional<double> number(const Json* object, std::string_view key) {
    return Client::numberValue(Client::member(object, key));
}

// The fixed locale keeps comparisons with literals such as "team" independent of the user's
// language.
std::optional<std::string> lowerString(const Json* object, std::string_view key) {
    const auto text = Client::stringValue(Client::member(object, key));
    if (!text) return std::nullopt;
    return lowercased(*text, "en_US_POSIX");
}

std::optional<Date> isoDate(const Json* object, std::string_view key) {
    const auto text = Client::stringValue(Client::member(object, key));
    if (!text) return std::nullopt;
    return parseInternetDateTime(*text);
}

// Request counts of a "gpt-4" entry with a positive allowance: used (never negative) and the allowance.
std::optional<std::pair<double, double>> requestCounts(const Json* usage) {
    const Json* gpt4 = Client::objectMember(usage, "gpt-4");
    const auto maximum = number(gpt4, "maxRequestUsage");
    // Callers divide by the allowance, so it must be above 0. The negated comparison also turns
    // away NaN, which a test for <= 0 would let through.
    if (!maximum || !(*maximum > 0)) return std::nullopt;
    // The total is read only when "numRequests" is no number; a count of 0 stands.
    auto used = number(gpt4, "numRequests");
    if (!used) used = number(gpt4, "numRequestsTotal");
    return std::pair{std::max(used.value_or(0), 0.0), *maximum};
}

// Adds a fixed 30 days, not a calendar month: a start of 1 January gives 31 January.
std::optional<Date> startOfMonthReset(const Json* usage) {
    const auto start = isoDate(usage, "startOfMonth");
    if (!start) return std::nullopt;
    return start->adding(CursorUsageClient::kRequestPeriodSeconds);
}

// Takes cents and stores dollars: 750 used of 2000 gives 7.5 of 20 dollars and 37.5 percent.
void setTotals(const CursorUsageBucket& bucket, CursorUsageResponse& response) {
    response.usesDollarTotal = true;
    response.totalUsedDollars = bucket.used / 100;
    response.totalLimitDollars = bucket.limit / 100;
    response.usedPercent = bucket.used / bucket.limit * 100;  // a bucket's limit is above 0
}

}  // namespace

CursorUsageResponse CursorUsageClient::planUsageResponse(const Json& usage,
                                                         const std::optional<std::string>& planName) {
    const CursorPlanUsageFacts facts(usage);
    const Json* plan = objectMember(&usage, "planUsage");
    if (!facts.isEnabled || plan == nullptr) throw CursorUsageError::noActiveSubscription();
    // Past this point at least one of the two is present, so a reply without a total percentage
    // has a limit to work from.
    if (!facts.limit && !facts.totalPercentUsed)
        throw CursorUsageError::usageUnavailable(kCursorIncludedLimitMissingText);

    const std::string planKind = normalizedPlan(planName);
    // In cents. Without "totalSpend" it is derived: a limit of 2000 with 500 remaining gives 1500.
    // When there is no limit the result is not read below, as each use of it asks for a limit
    // first.
    double used = 0;
    if (const auto spend = number(plan, "totalSpend")) {
        used = *spend;
    } else {
        used = facts.limit.value_or(0) - number(plan, "remaining").value_or(0);
    }
    // Any one of the three signs makes it a team plan, so an unknown plan name does not prevent
    // it.
    const bool team = planKind == "team" || facts.spendLimitType == "team" || facts.pooledLimit > 0;
    const bool hasPositiveLimit = facts.limit && *facts.limit > 0;

    CursorUsageResponse response;
    // A team's percentage comes from spend against the limit, and a reported total percentage is
    // passed over; without a positive limit it stays unset. Other plans prefer the reported
    // percentage, then the same division, then 0, so a zero limit is never divided by.
    if (team) {
        if (hasPositiveLimit) response.usedPercent = used / *facts.limit * 100;
    } else if (facts.totalPercentUsed) {
        response.usedPercent = facts.totalPercentUsed;
    } else {
        response.usedPercent = hasPositiveLimit ? used / *facts.limit * 100 : 0;
    }
    response.autoPercent = number(plan, "autoPercentUsed");
    response.apiPercent = number(plan, "apiPercentUsed");
    response.usesDollarTotal = team;
    // A team limit of 0 still gives dollar totals, though no percentage.
    if (team && facts.limit) {
        response.totalUsedDollars = used / 100;
        response.totalLimitDollars = *facts.limit / 100;
    }
    response.resetsAt = billingCycleEnd(usage);
    response.planName = displayPlanName(planName);
    if (const Json* spend = objectMember(&usage, "spendLimitUsage")) applySpendLimitUsage(*spend, response);
    return response;
}

// Fills only the on-demand fields, from amounts in cents. The limit and the remaining amount are
// each looked up on their own, the individual figure before the pooled one.
void CursorUsageClient::applySpendLimitUsage(const Json& spendLimitUsage, CursorUsageResponse& response) {
    const Json* s = &spendLimitUsage;
    auto limit = number(s, "individualLimit");
    if (!limit) limit = number(s, "pooledLimit");
    auto remaining = number(s, "individualRemaining");
    if (!remaining) remaining = number(s, "pooledRemaining");
    const double limitCents = limit.value_or(0);
    const double remainingCents = remaining.value_or(0);

    std::vector<double> candidates;
    for (const char* key : {"individualUsed", "pooledUsed", "totalSpend"}) {
        if (const auto value = number(s, key)) candidates.push_back(*value);
    }
    std::optional<double> used;
    // The first figure above 0 wins, so an "individualUsed" of 0 does not hide a "pooledUsed" of
    // 1200, which becomes 12 dollars.
    for (const double candidate : candidates) {
        if (candidate > 0) {
            used = candidate;
            break;
        }
    }
    if (!used && limitCents - remainingCents > 0) used = limitCents - remainingCents;
    if (!used && !candidates.empty()) used = candidates.front();
    const double usedCents = used.value_or(0);

    // With a limit, the use is recorded even when it is 0; without one, only a positive use is,
    // and the limit stays unset.
    if (limitCents > 0) {
        response.onDemandUsedDollars = usedCents / 100;
        response.onDemandLimitDollars = limitCents / 100;
    } else if (usedCents > 0) {
        response.onDemandUsedDollars = usedCents / 100;
    }
}

// Either source may be missing, since the readers accept null. The plan name passed in goes before
// the summary's "membershipType".
CursorUsageResponse CursorUsageClient::summaryResponse(const Json* summary, const Json* usage,
                                                       const std::optional<std::string>& planName) {
    CursorUsageResponse response;
    response.planName = displayPlanName(planName);
    if (!response.planName) response.planName = displayPlanName(stringValue(member(summary, "membershipType")));
    response.resetsAt = summaryResetDate(summary, usage);

    // Request counts take precedence over the summary's totals: 150 of 500 requests gives 30
    // percent, and applySummaryTotals is then not called.
    if (const auto counts = requestCounts(usage)) {
        response.requestsUsed = counts->first;
        response.requestsLimit = counts->second;
        response.usedPercent = counts->first / counts->second * 100;
    } else {
        applySummaryTotals(summary, response);
    }

    const Json* individual = objectMember(summary, "individualUsage");
    const Json* individualPlan = objectMember(individual, "plan");
    response.autoPercent = number(individualPlan, "autoPercentUsed");
    response.apiPercent = number(individualPlan, "apiPercentUsed");

    applyOnDemand(member(individual, "onDemand"), response);
    // The team's on-demand figures are read only when the individual ones yielded nothing, so the
    // two are not mixed.
    if (!response.onDemandUsedDollars && !response.onDemandLimitDollars) {
        applyOnDemand(member(objectMember(summary, "teamUsage"), "onDemand"), response);
    }

    // A plan name or reset date alone is not a result, but a percentage of 0 is. The on-demand
    // limit needs no test, because applyOnDemand sets it only together with the used amount.
    if (!response.usedPercent && !response.autoPercent && !response.apiPercent && !response.onDemandUsedDollars &&
        !response.requestsLimit) {
        throw CursorUsageError::usageUnavailable(kCursorRequestUsageUnavailableText);
    }
    return response;
}

// Tries the sources in order and stops at the first usable one; when none is, the response is left
// untouched.
void CursorUsageClient::applySummaryTotals(const Json* summary, CursorUsageResponse& response) {
    const Json* individual = objectMember(summary, "individualUsage");
    const Json* team = objectMember(summary, "teamUsage");
    const auto limitType = lowerString(summary, "limitType");

    // A team limit puts the pooled bucket first. If that bucket is disabled or has no positive
    // limit, the search goes on with the individual figures.
    if (limitType == "team") {
        if (const auto pooled = usageBucket(member(team, "pooled"))) {
            setTotals(*pooled, response);
            return;
        }
    }
    if (const auto percent = number(objectMember(individual, "plan"), "totalPercentUsed")) {
        response.usedPercent = percent;
        return;
    }
    if (const auto overall = usageBucket(member(individual, "overall"))) {
        setTotals(*overall, response);
        return;
    }
    // Last resort for any limit type: the pooled bucket counts here even when the summary does not
    // name a team limit.
    if (const auto pooled = usageBucket(member(team, "pooled"))) setTotals(*pooled, response);
}

std::string CursorUsageClient::normalizedPlan(const std::optional<std::string>& planName) {
    if (!planName) return {};
    return lowercased(trimWhitespaceAndNewlines(*planName), "en_US_POSIX");
}

std::optional<CursorUsageBucket> CursorUsageClient::usageBucket(const Json* value) {
    if (value == nullptr || !value->is_object()) return std::nullopt;
    // An absent flag is an empty optional, which does not equal false, so only an explicit false
    // disables the bucket.
    if (boolValue(member(value, "enabled")) == false) return std::nullopt;
    const auto limit = number(value, "limit");
    if (!limit || !(*limit > 0)) return std::nullopt;
    const auto used = number(value, "used");
    if (used && *used > 0) return CursorUsageBucket{*used, *limit};
    // Without a positive "used", the use is what is gone from the limit: 2000 with 1250 remaining
    // gives 750. An absent "remaining" counts as the full limit and gives 0, and a remaining
    // amount above the limit is clamped to 0.
    const double derived = *limit - number(value, "remaining").value_or(*limit);
    return CursorUsageBucket{derived < 0 ? 0 : derived, *limit};
}

void CursorUsageClient::applyOnDemand(const Json* value, CursorUsageResponse& response) {
    if (value == nullptr || !value->is_object()) return;
    // Tested here as well as in usageBucket, whose empty result does not tell a disabled entry
    // from one without a limit; otherwise the last line would record the use of a disabled entry.
    if (boolValue(member(value, "enabled")) == false) return;
    if (const auto bucket = usageBucket(value)) {
        response.onDemandUsedDollars = bucket->used / 100;
        response.onDemandLimitDollars = bucket->limit / 100;
        return;
    }
    if (const auto used = number(value, "used"); used && *used > 0) response.onDemandUsedDollars = *used / 100;
}

CursorUsageResponse CursorUsageClient::requestUsageResponse(const Json& usage,
                                                            const std::optional<std::string>& planName) {
    const auto counts = requestCounts(&usage);
    if (!counts) throw CursorUsageError::usageUnavailable(kCursorRequestUsageUnavailableText);
    CursorUsageResponse response;
    response.resetsAt = startOfMonthReset(&usage);
    response.planName = displayPlanName(planName);
    response.usedPercent = counts->first / counts->second * 100;
    response.requestsUsed = counts->first;
    response.requestsLimit = counts->second;
    return response;
}

std::optional<Date> CursorUsageClient::summaryResetDate(const Json* summary, const Json* usage) {
    if (const auto end = isoDate(summary, "billingCycleEnd")) return end;
    return startOfMonthReset(usage);
}

// Division by 1000 turns 1700000000000 milliseconds into 1700000000 seconds; the value may also
// arrive as numeric text.
std::optional<Date> CursorUsageClient::billingCycleEnd(const Json& usage) {
    const auto milliseconds = number(&usage, "billingCycleEnd");
    if (!milliseconds) return std::nullopt;
    return Date::fromUnix(*milliseconds / 1000);
}

// Splits at spaces and skips empty words, so runs of spaces shrink to one: "pro  plus" becomes
// "Pro Plus". Letters after the first keep their case.
std::optional<std::string> CursorUsageClient::displayPlanName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    const std::string trimmed = trimWhitespaceAndNewlines(*name);
    if (trimmed.empty()) return std::nullopt;
    std::string result;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        auto end = trimmed.find(' ', start);
        if (end == std::string::npos) end = trimmed.size();
        const std::string_view word(trimmed.data() + start, end - start);
        if (!word.empty()) {
            // The first character may take several bytes, so the rest of the word is cut at that
            // character's byte length, not at 1.
            const std::string first = prefixGraphemes(word, 1);
            if (!result.empty()) result += ' ';
            result += uppercased(first, "en_US_POSIX");
            result += word.substr(first.size());
        }
        start = end + 1;
    }
    return result;
}

// Only a negative balance is credit: -500 gives 500 cents, while 500 or a missing balance gives 0.
double CursorUsageClient::customerCredits(const Json& reply) {
    const auto balance = number(&reply, "customerBalance");
    return balance && *balance < 0 ? -*balance : 0;
}

double CursorUsageClient::creditsRemainingCents(const Json* grants, double customerCredits) {
    double result = customerCredits;
    // Grants count only when the flag is explicitly true; otherwise the customer credit alone is
    // the result.
    if (grants != nullptr && boolValue(member(grants, "hasCreditGrants")) == true) {
        const double total = number(grants, "totalCents").value_or(0);
        // A credit of 300 with grants of 2000, of which 500 are used, gives 1800. Grants used
        // beyond their total eat into the customer credit, and the final clamp stops the result at
        // 0.
        if (total > 0) result = customerCredits + total - number(grants, "usedCents").value_or(0);
    }
    return result < 0 ? 0 : result;
}

}  // namespace tallimo
