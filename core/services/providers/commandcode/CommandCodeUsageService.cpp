/*
 * Combines two answers from the service into one usage record. The plan request runs on a second
 * thread while the caller's thread fetches the credits, so a slow plan delays the result by at
 * most the grace wait, plus the time its cancelled thread needs to end. Each body passes through
 * performGET and then a static parser that turns malformed input into invalidResponse. The plan is
 * then taken from the answer or from the plan memory, which is updated on the way, and makeUsage
 * turns credits and plan into percentages. The two threads share the plan outcome, guarded by a
 * mutex.
 */
#include "core/services/providers/commandcode/CommandCodeUsageService.h"

#include "core/services/providers/APIKeySyntax.h"

#include <locale.h>
#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unicode/uchar.h>

#include "core/platform/Text.h"
#include "core/services/providers/InternetDateTime.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/commandcode/CommandCodeUsageError.h"

namespace tallimo {

namespace {

CommandCodeUsageError invalidResponse() { return CommandCodeUsageError(CommandCodeUsageError::Case::invalidResponse); }

// A member of an object, or null when it is absent (the readers treat both alike).
const Json& member(const Json& object, const char* key) {
    // Static because callers keep the returned reference. A found member lives inside the object
    // passed in, so that object must outlive the reference.
    static const Json null;
    if (!object.is_object()) return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

std::optional<double> numberFromText(const std::string& text) {
    // Plain strtod follows the process locale: where the decimal mark is a comma, "1.5" would stop
    // after the 1. The locale object is made once and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // The end pointer must reach the last byte, which refuses "12abc" and text with an embedded
    // NUL. The finite test is needed because strtod also reads "inf" and "nan", and turns "1e999"
    // into infinity.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

double clampPercent(double percent) {
    // Tested first because NaN has no order, so the min and max below could not be relied on to
    // bring it into range.
    if (!std::isfinite(percent)) return 0;
    return std::max(0.0, std::min(100.0, percent));
}

struct PlanRow {
    const char* id;
    const char* name;
    double monthlyCredits;
};

// The ids must stay in lower case, since planForID lowers its input before comparing. Names are
// not unique: "Pro" stands for an allowance of 30 in one row and 80 in another.
constexpr std::array<PlanRow, 8> kPlans = {{
    {"individual-go", "Go", 10},
    {"individual-goat", "GOAT", 70},
    {"individual-pro", "Pro", 30},
    {"individual-pro-v1", "Pro", 80},
    {"individual-provider", "Provider", 15},
    {"individual-max", "Max", 150},
    {"individual-ultra", "Ultra", 300},
    {"teams-pro", "Teams Pro", 40},
}};

}  // namespace

// Both request threads may arrive here at the same moment. C++ initialises a function-local static
// once even then, so no lock is needed.
const std::string& CommandCodeUsageService::baseURL() {
    static const std::string url = endpoints::kCommandCodeApiBaseURL;
    return url;
}

const std::string& CommandCodeUsageService::creditsURL() {
    static const std::string url = baseURL() + "/alpha/billing/credits";
    return url;
}

const std::string& CommandCodeUsageService::subscriptionsURL() {
    static const std::string url = baseURL() + "/alpha/billing/subscriptions";
    return url;
}

const std::string& CommandCodeUsageService::apiKeysPageURL() {
    static const std::string url = endpoints::kCommandCodeApiKeysPageURL;
    return url;
}

// The clock and the plan memory are kept as pointers and not owned, so both must outlive the
// service.
CommandCodeUsageService::CommandCodeUsageService(double timeout, double subscriptionGrace, Clock& clock,
                                                 CommandCodePlanMemory& planMemory,
                                                 std::optional<std::filesystem::path> cooldownDirectory)
    : timeout_(timeout),
      subscriptionGrace_(subscriptionGrace),
      clock_(&clock),
      planMemory_(&planMemory),
      cooldownDirectory_(std::move(cooldownDirectory)) {}

CommandCodeUsage CommandCodeUsageService::fetchUsage(const CommandCodeCredentials& credentials, UrlLoader& session,
                                                     std::stop_token stop) const {
    // One time for the whole fetch: the plan memory's arithmetic never reads the clock again.
    const Date now = clock_->now();
    // The plan thread reads the key through this reference, which holds because the thread is
    // joined before the function is left.
    const std::string& apiKey = credentials.apiKey;
    // The key is placed unescaped in the Authorization header, where a line break would end the
    // header early.
    if (apiKey.empty() || containsWhitespaceOrControlCharacters(apiKey)) {
        throw CommandCodeUsageError(CommandCodeUsageError::Case::invalidKey);
    }

    // The plan request runs beside the credits request. Its outcome is taken only if it lands
    // before the grace period ends; finishing also cuts the grace wait short. Declared before the
    // thread, so the thread is joined (on every path) before these go away.
    std::mutex mutex;
    // Empty until the plan task has finished. A finished but failed task stores an unavailable
    // lookup instead, and the code below treats the two alike.
    std::optional<SubscriptionLookup> planOutcome;
    std::stop_source planFinished;
    std::jthread planTask([&](std::stop_token planStop) {
        SubscriptionLookup outcome = SubscriptionLookup::unavailable();
        // An exception that escaped a thread's function would end the whole process through
        // std::terminate.
        try {
            outcome = SubscriptionLookup::answeredWith(
                parseSubscription(performGET(subscriptionsURL(), apiKey, session, planStop)));
        } catch (...) {
            // Any failure of the plan request, cancellation included, leaves the lookup unavailable.
        }
        {
            std::lock_guard lock(mutex);
            planOutcome = outcome;
        }
        // Signalled after the outcome is stored. In the opposite order the fetch could wake, take
        // the lock first and find nothing.
        planFinished.request_stop();
    });
    // The thread has a stop token of its own, so the caller's cancellation must be passed on by
    // hand. Declared after planTask, this callback is destroyed before it and cannot touch a
    // thread object that is gone. If the caller has already cancelled, it runs right here.
    std::stop_callback cancelPlan(stop, [&] {
        planTask.request_stop();
        planFinished.request_stop();
    });

    // A failure here leaves the scope, which cancels and joins the plan task.
    const Credits credits = parseCredits(performGET(creditsURL(), apiKey, session, stop));

    try {
        // The wait ends at whichever comes first: with a grace of 2 s and a plan that lands 0.5 s
        // after the credits, it lasts about 0.5 s. If the plan finished before the credits, the
        // token is already stopped here.
        clock_->sleepFor(subscriptionGrace_, planFinished.get_token());
    } catch (const CancelledError&) {
        // The plan answered (or the fetch was cancelled) before the grace period ran out.
    }
    SubscriptionLookup lookup = SubscriptionLookup::unavailable();
    {
        // After an expired grace period the plan thread may still be running and about to write,
        // hence the lock.
        std::lock_guard lock(mutex);
        if (planOutcome) lookup = *planOutcome;
    }
    // The outcome has been copied by now, so an answer that lands between the copy and the join is
    // ignored and this fetch counts as unanswered.
    planTask.request_stop();
    planTask.join();
    // The catch around the wait also swallows the caller's cancellation. It is raised again here,
    // before the plan memory is read or changed.
    throwIfStopRequested(stop);

    const std::string keyHash = CommandCodePlanMemory::keyHash(apiKey);
    std::optional<CommandCodePlan> plan;
    std::optional<Date> periodEnd;
    // There are three cases. No answer falls back on the remembered plan; an answer without a
    // subscription clears it; an answer with one replaces it, or clears it when the id is not in
    // the table.
    if (!lookup.answered) {
        if (const auto entry = planMemory_->entry(keyHash, now)) {
            plan = entry->plan;
            periodEnd = entry->periodEnd;
        }
    } else if (!lookup.subscription) {
        // A definite "no subscription" must also erase the old entry, or the next unanswered
        // request would bring the ended plan back.
        planMemory_->forget(keyHash);
    } else {
        const Subscription& subscription = *lookup.subscription;
        periodEnd = subscription.currentPeriodEnd;
        plan = planForID(subscription.planID);
        if (plan) {
            planMemory_->remember(*plan, periodEnd, keyHash, now);
        } else {
            // For a status other than active the fetch goes on without a plan but keeps the period
            // end, which makeUsage can still show.
            planMemory_->forget(keyHash);
            if (lowercased(subscription.status, "en_US_POSIX") == "active") {
                throw CommandCodeUsageError::unknownPlan(subscription.planID);
            }
        }
    }
    return makeUsage(credits, plan, periodEnd, !lookup.answered);
}

HttpRequest CommandCodeUsageService::makeRequest(const std::string& url, const std::string& apiKey) const {
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = timeout_;
    request.headers = {
        {"Authorization", "Bearer " + apiKey},
        {"Accept", "application/json"},
        {"User-Agent", "Tallimo"},
    };
    // A redirect is answered as it is (and then refused by the status rule), so the key never
    // travels to another address.
    request.followRedirects = false;
    // Lets the loader give up early on a huge body; performGET measures the size again afterwards.
    request.maxBodyBytes = kMaxBodyBytes;
    return request;
}

std::string CommandCodeUsageService::performGET(const std::string& url, const std::string& apiKey, UrlLoader& session,
                                                std::stop_token stop) const {
    HttpResponse response;
    try {
        response = UsageRequestGuard(session, *clock_, cooldownDirectory_).send(makeRequest(url, apiKey), stop);
    } catch (const UrlError& error) {
        // The loader stops reading at the cap; an oversized answer is unreadable, not a transport fault.
        if (error.code() == UrlError::Code::bodyTooLarge) throw invalidResponse();
        throw;
    }
    // Applied before the body is measured or parsed, so an error status is reported as such and
    // not as an unreadable answer.
    CommandCodeUsageError::statusRule().apply(response);
    // Covers a session that hands over a larger body without raising bodyTooLarge. A body of
    // exactly kMaxBodyBytes is accepted.
    if (response.body.size() > kMaxBodyBytes) throw invalidResponse();
    // The body is a member of a local, which a plain return would copy, so the move is written
    // out.
    return std::move(response.body);
}

CommandCodeUsageService::Credits CommandCodeUsageService::parseCredits(std::string_view body) {
    Json json;
    try {
        json = parseJson(body);
    } catch (const JsonDecodeError&) {
        throw invalidResponse();
    }
    if (!json.is_object()) throw invalidResponse();
    const Json& credits = member(json, "credits");
    if (!credits.is_object()) throw invalidResponse();

    Credits result;
    // The one number that must be present. Taking a missing balance as 0 would show the whole
    // allowance as used: 70 granted less 0 left gives 100 percent.
    const auto monthly = parseNumber(member(credits, "monthlyCredits"));
    if (!monthly) throw invalidResponse();
    result.monthlyCredits = *monthly;
    result.purchasedCredits = parseNumber(member(credits, "purchasedCredits")).value_or(0);
    result.monthlyCreditsGranted = parseNumber(member(credits, "monthlyCreditsGranted"));

    const Json* windowLimits = nullptr;
    // The limits may sit at the top level or inside "credits". The top-level object wins as a
    // whole: a window missing from it is not looked up in the nested one.
    if (const Json& top = member(json, "windowLimits"); top.is_object()) {
        windowLimits = &top;
    } else if (const Json& nested = member(credits, "windowLimits"); nested.is_object()) {
        windowLimits = &nested;
    }
    if (windowLimits) {
        result.fiveHour = parseLimit(member(*windowLimits, "fiveHour"));
        result.weekly = parseLimit(member(*windowLimits, "weekly"));
    }
    return result;
}

std::optional<CommandCodeUsageService::Subscription> CommandCodeUsageService::parseSubscription(std::string_view body) {
    Json json;
    try {
        json = parseJson(body);
    } catch (const JsonDecodeError&) {
        throw invalidResponse();
    }
    if (!json.is_object()) throw invalidResponse();
    const Json& success = member(json, "success");
    // Only a JSON true passes; the text "true" or the number 1 counts as a failed answer.
    if (!success.is_boolean() || !success.get<bool>()) throw invalidResponse();
    // "data" must be there; a null in it is the answer "no subscription".
    const auto data = json.find("data");
    if (data == json.end()) throw invalidResponse();
    if (data->is_null()) return std::nullopt;
    if (!data->is_object()) throw invalidResponse();

    const Json& planID = member(*data, "planId");
    if (!planID.is_string() || planID.get_ref<const std::string&>().empty()) throw invalidResponse();
    const Json& status = member(*data, "status");
    return Subscription{planID.get<std::string>(), status.is_string() ? status.get<std::string>() : "unknown",
                        parseDate(member(*data, "currentPeriodEnd"))};
}

std::optional<CommandCodeUsageService::Limit> CommandCodeUsageService::parseLimit(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto cap = parseNumber(member(value, "cap"));
    // The cap is the divisor in makeUsage, so a limit of 0 yields no window instead of a division
    // by zero.
    if (!cap || !(*cap > 0)) return std::nullopt;
    return Limit{parseNumber(member(value, "used")).value_or(0), *cap, parseDate(member(value, "resetAt"))};
}

std::optional<double> CommandCodeUsageService::parseNumber(const Json& value) {
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? std::optional(number) : std::nullopt;
    }
    if (value.is_string()) return numberFromText(trimWhitespaceAndNewlines(value.get_ref<const std::string&>()));
    return std::nullopt;
}

std::optional<Date> CommandCodeUsageService::parseDate(const Json& value) {
    // Numbers are tried first, including numeric text: 1700000000000 exceeds 10^10 and becomes
    // 1700000000 seconds. A date-time text stops the number reader at its first "-" and so reaches
    // the date parser below.
    if (const auto number = parseNumber(value)) {
        if (!(*number > 0)) return std::nullopt;
        // Above 10^10 seconds (the year 2286) the service means milliseconds.
        return Date::fromUnix(*number > 10'000'000'000.0 ? *number / 1000 : *number);
    }
    if (value.is_string()) return parseInternetDateTime(trimWhitespaceAndNewlines(value.get_ref<const std::string&>()));
    return std::nullopt;
}

std::optional<CommandCodePlan> CommandCodeUsageService::planForID(std::string_view planID) {
    const std::string id = lowercased(planID, "en_US_POSIX");
    for (const PlanRow& row : kPlans) {
        if (id == row.id) return CommandCodePlan{row.id, row.name, row.monthlyCredits};
    }
    return std::nullopt;
}

CommandCodeUsage CommandCodeUsageService::makeUsage(const Credits& credits, const std::optional<CommandCodePlan>& plan,
                                                    std::optional<Date> periodEnd, bool subscriptionUnavailable) {
    std::optional<double> total;
    // The granted amount reported by the service beats the table: 50 granted on a plan listed at
    // 30 gives a total of 50. A missing or zero grant falls back on the plan.
    if (credits.monthlyCreditsGranted && *credits.monthlyCreditsGranted > 0) {
        total = credits.monthlyCreditsGranted;
    } else if (plan) {
        total = plan->monthlyCredits;
    }

    CommandCodeUsage usage;
    const auto limitWindow = [&](const std::optional<Limit>& limit, CommandCodeWindowKind kind) {
        // Used 3 of a cap of 12 gives 25 percent; usage beyond the cap shows as 100.
        if (limit) usage.windows.push_back({kind, clampPercent(limit->used / limit->cap * 100), limit->resetsAt});
    };
    limitWindow(credits.fiveHour, CommandCodeWindowKind::session);
    limitWindow(credits.weekly, CommandCodeWindowKind::weekly);

    // Without a total, an unanswered lookup adds no monthly window, since 0 percent would then
    // only reflect missing knowledge.
    if (total && *total > 0) {
        // The service reports what is left, so consumption is the difference: 30 less 12 is 18, or
        // 60 percent. A balance above the total counts as 0 consumed, a negative one as the full
        // total.
        const double consumed = std::min(std::max(*total - credits.monthlyCredits, 0.0), *total);
        usage.windows.push_back({CommandCodeWindowKind::monthly, clampPercent(consumed / *total * 100), periodEnd});
    } else if (!subscriptionUnavailable && (credits.monthlyCredits > 0 || credits.purchasedCredits > 0)) {
        // Credits without a known allowance: the window shows, empty, so the reset date still does.
        usage.windows.push_back({CommandCodeWindowKind::monthly, 0, periodEnd});
    }

    if (plan) usage.planName = plan->name;
    usage.monthlyCreditsRemaining = credits.monthlyCredits;
    if (total && *total > 0) usage.monthlyCreditsTotal = total;
    usage.purchasedCredits = credits.purchasedCredits;
    return usage;
}

}  // namespace tallimo
