/*
 * Builds receipts from a profile: the public functions choose the profile and scope, and one
 * shared helper fills in id, insights and issue time, so day and period receipts are assembled the
 * same way.
 */
#include "core/app/tokens/TokensReceiptSnapshot.h"

#include "core/app/tokens/TokensCalendar.h"

namespace tallimo {

namespace {

TokensReceiptSnapshot make(TokensProfile profile, TokensReceiptSnapshot::Scope scope, Date now,
                           const std::string& timeZone) {
    TokensReceiptSnapshot snapshot;
    snapshot.id = Uuid::random();
    // Must come before the move below; swapped, the insights would be made from a moved-from
    // profile.
    snapshot.insights = TokensInsights::make(profile, tokensLocalDayKey(now, timeZone));
    snapshot.profile = std::move(profile);
    snapshot.scope = std::move(scope);
    snapshot.issued = now;
    return snapshot;
}

}  // namespace

TokensReceiptSnapshot TokensReceiptSnapshot::day(const TokensProfile& profile, std::string dayKey, Date now,
                                                 const std::string& timeZone) {
    return make(profile, Scope::day(std::move(dayKey)), now, timeZone);
}

TokensReceiptSnapshot TokensReceiptSnapshot::today(const TokensProfile& profile, Date now,
                                                   const std::string& timeZone) {
    return day(profile, tokensLocalDayKey(now, timeZone), now, timeZone);
}

TokensReceiptSnapshot TokensReceiptSnapshot::range(const TokensProfile& profile, TokensAnalysisRange range, Date now,
                                                   const std::string& timeZone) {
    // The profile is narrowed first, so the insights are made from the chosen range alone; the
    // scope says only `period`, not which range it was.
    return make(profile.analysis(range), Scope::period(), now, timeZone);
}

}  // namespace tallimo
