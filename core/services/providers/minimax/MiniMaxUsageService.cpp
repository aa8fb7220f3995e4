/*
 * Fetches a MiniMax Token Plan quota and reduces the answer to a weekly and a session window.
 * fetchUsage rejects unsuitable keys, sends the request through the cooldown guard, applies the
 * status rule and passes the body to usage(). There the JSON is first read into plain structs,
 * then the service's own status codes are checked, one model is chosen and its windows are
 * computed. Structural errors travel as Unreadable and become invalidResponse, while unreadable
 * single values are merely absent.
 */
#include "core/services/providers/minimax/MiniMaxUsageService.h"

#include "core/services/providers/APIKeySyntax.h"

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "core/platform/Text.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/UsageStatusRule.h"

namespace tallimo {

namespace {

// The answer as the service sends it, read leniently where MiniMax is known to vary.
struct Window {
    // Numbers as sent, before any interpretation: windowFrom accepts `end` in seconds or
    // milliseconds and takes `remains` as milliseconds.
    std::optional<double> total, remaining, remainingPercent, status, end, remains;
};
// The name stays empty when the service sends none, and chooseModel never picks such a model.
struct Model {
    std::string normalizedName;
    Window interval, weekly;
};
struct BaseResponse {
    std::optional<std::int64_t> code;
    std::optional<std::string> message;
};
struct Payload {
    std::optional<BaseResponse> baseResponse;
    std::vector<Model> models;
    std::optional<std::string> plan;
};
// The top level is kept even when "data" exists, because its status is checked as well and its
// plan serves as a fallback.
struct Response {
    Payload payload;
    std::optional<Payload> data;
};

// The shape of the answer is wrong; decoding turns this into invalidResponse.
struct Unreadable {};

locale_t cLocale() {
    // Created once and kept for the life of the process, so parsing uses a decimal point whatever
    // locale the user has set.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal floating-point text in the C locale, consumed whole, without leading blanks. strtod would
// also take hexadecimal forms, which are no decimal numbers.
std::optional<double> decimalNumber(const std::string& text) {
    // Empty text needs its own test: strtod_l would consume nothing, `end` would equal the end of
    // the text, and the result would be 0. Leading blanks need one because strtod_l skips them.
    if (text.empty() || isCSpace(text.front()) || text.find_first_of("xX") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale());
    // Rejects trailing characters: "12.5%" stops at the percent sign and counts as absent.
    if (end != text.c_str() + text.size()) return std::nullopt;
    // Drops "inf" and "nan", which strtod_l accepts, and overflowing text such as "1e999", which
    // it turns into infinity.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// A number or a decimal text; anything else, and a value that is not finite, is absent.
std::optional<double> lenientDouble(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number()) {
        const double value = it->get<double>();
        return std::isfinite(value) ? std::optional(value) : std::nullopt;
    }
    if (it->is_string()) return decimalNumber(it->get<std::string>());
    return std::nullopt;
}

// An optionally signed decimal integer text.
std::optional<std::int64_t> integerText(const std::string& text) {
    // The sign is taken off by hand because from_chars accepts no leading plus. The digit check
    // then also refuses a second sign, as in "--5".
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parsed with its sign so that the most negative value still fits.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // Text beyond 64 bits, such as "9223372036854775808", is absent and not cut to the largest
    // value.
    if (ec != std::errc() || ptr != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> lenientInteger(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return integerText(it->get<std::string>());
    if (!it->is_number()) return std::nullopt;
    try {
        return JsonReader(*it).integer();
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

std::optional<std::string> lenientString(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The member `key` when present and not null.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

Window readWindow(const Json& object, const std::string& prefix, const char* endKey, const char* remainsKey) {
    Window window;
    window.total = lenientDouble(object, (prefix + "total_count").c_str());
    // Despite its key, usage_count is treated as the amount left: windowFrom subtracts its share
    // of the total from 1.
    window.remaining = lenientDouble(object, (prefix + "usage_count").c_str());
    window.remainingPercent = lenientDouble(object, (prefix + "remaining_percent").c_str());
    window.status = lenientDouble(object, (prefix + "status").c_str());
    window.end = lenientDouble(object, endKey);
    window.remains = lenientDouble(object, remainsKey);
    return window;
}

// A missing or null name is tolerated, but an entry that is no object, or a name of another type,
// makes the whole answer unreadable.
Model readModel(const Json& object) {
    if (!object.is_object()) throw Unreadable{};
    Model model;
    if (const Json* name = member(object, "model_name")) {
        if (!name->is_string()) throw Unreadable{};
        model.normalizedName = lowercased(trimWhitespaceAndNewlines(name->get<std::string>()), "en_US_POSIX");
    }
    model.interval = readWindow(object, "current_interval_", "end_time", "remains_time");
    model.weekly = readWindow(object, "current_weekly_", "weekly_end_time", "weekly_remains_time");
    return model;
}

// Returns the first title that is not blank, in list order; the combo card's title comes last.
std::optional<std::string> readPlan(const Json& object) {
    std::vector<std::optional<std::string>> candidates = {
        lenientString(object, "current_subscribe_title"),
        lenientString(object, "plan_name"),
        lenientString(object, "combo_title"),
        lenientString(object, "current_plan_title"),
    };
    if (const Json* card = member(object, "current_combo_card"); card && card->is_object()) {
        candidates.push_back(lenientString(*card, "title"));
    }
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        std::string trimmed = trimWhitespaceAndNewlines(*candidate);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

Payload readPayload(const Json& object) {
    if (!object.is_object()) throw Unreadable{};
    Payload payload;
    if (const Json* base = member(object, "base_resp")) {
        if (!base->is_object()) throw Unreadable{};
        payload.baseResponse = BaseResponse{lenientInteger(*base, "status_code"), lenientString(*base, "status_msg")};
    }
    // A missing list leaves `models` empty, which usage() reports as unavailable; a list of
    // another type is invalidResponse.
    if (const Json* models = member(object, "model_remains")) {
        if (!models->is_array()) throw Unreadable{};
        for (const Json& model : *models) payload.models.push_back(readModel(model));
    }
    payload.plan = readPlan(object);
    return payload;
}

Response readResponse(std::string_view body) {
    Json json;
    try {
        json = parseJson(body);
    } catch (const JsonDecodeError&) {
        throw Unreadable{};
    }
    Response response;
    // Comes before the lookup of "data", so a top level that is no object is rejected first.
    response.payload = readPayload(json);
    if (const Json* data = member(json, "data")) response.data = readPayload(*data);
    return response;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A non-zero status code ends decoding; zero lets it go on.
void checkStatus(const BaseResponse& base) {
    // A base_resp without a readable code proves no success, so it is refused and not taken as 0.
    if (!base.code) throw MiniMaxUsageError(MiniMaxUsageError::Case::invalidResponse);
    const std::int64_t code = *base.code;
    if (code == 0) return;
    const std::string message = lowercased(base.message.value_or(""), "en_US_POSIX");
    // The message can decide where the code does not: code 5 with "Please log in" is unauthorized,
    // while code 5 with no message becomes api(5).
    if (code == 401 || code == 403 || code == 1004 || message == "invalid api key" || contains(message, "cookie") ||
        contains(message, "log in") || contains(message, "login")) {
        throw MiniMaxUsageError(MiniMaxUsageError::Case::unauthorized);
    }
    if (code == 2062) throw MiniMaxUsageError(MiniMaxUsageError::Case::unavailable);
    throw MiniMaxUsageError::api(code);
}

// Two passes make "general" win wherever it stands in the list. The returned pointer refers into
// `models`, which must outlive it.
const Model* chooseModel(const std::vector<Model>& models) {
    for (const Model& model : models) {
        if (model.normalizedName == "general") return &model;
    }
    for (const Model& model : models) {
        if (contains(model.normalizedName, "minimax-m") || model.normalizedName.starts_with("m2.")) return &model;
    }
    return nullptr;
}

// Computes the used percentage and, if a plausible one was sent, the reset time. `length` is the
// window's full length in seconds. An unusable reset time does not discard the window; it only
// leaves resetsAt empty.
std::optional<MiniMaxUsageWindow> windowFrom(const Window& window, double length, Date now) {
    if (window.status) {
        if (*window.status == 0) return std::nullopt;
        // An untouched window that reports itself unlimited is no quota at all.
        if (*window.status == 3 && (!window.total || *window.total == 0) &&
            (!window.remaining || *window.remaining == 0) && window.remainingPercent &&
            *window.remainingPercent >= 100) {
            return std::nullopt;
        }
    }

    double used = 0;
    // The percentage has precedence over the counts: 30 left gives 70 used. Otherwise a total of
    // 1000 with 750 left gives (1 - 0.75) * 100 = 25. Requiring a total above 0 avoids a division
    // by zero.
    if (window.remainingPercent) {
        used = 100 - *window.remainingPercent;
    } else if (window.total && *window.total > 0 && window.remaining && *window.remaining >= 0) {
        used = (1 - *window.remaining / *window.total) * 100;
    } else {
        return std::nullopt;
    }
    // A huge remaining count over a tiny total overflows to infinity, which the clamp below would
    // otherwise turn into 0 percent used.
    if (!std::isfinite(used)) return std::nullopt;

    std::optional<Date> resetsAt;
    // A reset can lie at most one full window ahead, plus 60 seconds of tolerance: 18060 seconds
    // for a length of 18000.
    const Date latest = now.adding(length + 60);
    if (window.end && *window.end > 1'000'000'000) {
        // Tells the units apart by size: 1,700,000,000 is taken as seconds, while
        // 1,700,000,000,000 is divided by 1000 and gives the same instant.
        const double unixSeconds = *window.end > 10'000'000'000 ? *window.end / 1000 : *window.end;
        const Date end = Date::fromUnix(unixSeconds);
        if (end > now && end <= latest) resetsAt = end;
    }
    // The remaining time is used only when the end time gave no valid reset; 3,600,000
    // milliseconds puts the reset 3600 seconds after `now`.
    if (!resetsAt && window.remains && *window.remains > 0) {
        const double seconds = *window.remains / 1000;
        if (seconds <= length + 60) resetsAt = now.adding(seconds);
    }
    // Values out of range are pulled in: 120 percent remaining gives -20 used, which becomes 0.
    return MiniMaxUsageWindow{std::clamp(used, 0.0, 100.0), resetsAt};
}

}  // namespace

MiniMaxUsageService::MiniMaxUsageService(double timeout, std::optional<std::filesystem::path> cooldownDirectory,
                                         const Clock& clock)
    : timeout_(timeout), cooldownDirectory_(std::move(cooldownDirectory)), clock_(&clock) {}

HttpRequest MiniMaxUsageService::makeRequest(const MiniMaxCredentials& credentials) const {
    HttpRequest request;
    request.url = quotaURL(credentials.region);
    request.timeoutSeconds = timeout_;
    request.headers = {
        {"Authorization", "Bearer " + credentials.apiKey},
        {"Accept", "application/json"},
        {"Content-Type", "application/json"},
    };
    return request;
}

MiniMaxUsage MiniMaxUsageService::fetchUsage(const MiniMaxCredentials& credentials, UrlLoader& session,
                                             std::stop_token stop) const {
    const std::string& key = credentials.apiKey;
    // Checked before anything is sent, so a key of the wrong kind costs no request and never
    // reaches the Authorization header.
    if (key.empty() || key.starts_with(endpoints::kMiniMaxPayAsYouGoKeyPrefix) ||
        containsWhitespaceOrControlCharacters(key)) {
        throw MiniMaxUsageError(MiniMaxUsageError::Case::invalidKey);
    }

    const HttpResponse response =
        UsageRequestGuard(session, *clock_, cooldownDirectory_).send(makeRequest(credentials), stop);
    const UsageStatusRule<MiniMaxUsageError> rule{
        .invalidResponse = [] { return MiniMaxUsageError(MiniMaxUsageError::Case::invalidResponse); },
        .unauthorized = [] { return MiniMaxUsageError(MiniMaxUsageError::Case::unauthorized); },
        .server = [](int status, const std::string&) { return MiniMaxUsageError::server(status); },
        .accepts = [](int status) { return status == 200; },
    };
    rule.apply(response);
    // The time is read after the response has arrived, so reset times are judged against that
    // moment and not against the start of the request.
    return usage(response.body, clock_->now());
}

MiniMaxUsage MiniMaxUsageService::usage(std::string_view body, Date now) {
    Response response;
    try {
        response = readResponse(body);
    } catch (const Unreadable&) {
        throw MiniMaxUsageError(MiniMaxUsageError::Case::invalidResponse);
    }
    // "data" replaces the top level as a whole: if its model list is empty, models at the top
    // level are not consulted.
    const Payload& chosen = response.data ? *response.data : response.payload;

    // The outer status is checked first, so its error wins when both levels report one. Without
    // "data" both lines test the same payload.
    if (response.payload.baseResponse) checkStatus(*response.payload.baseResponse);
    if (chosen.baseResponse) checkStatus(*chosen.baseResponse);

    if (chosen.models.empty()) throw MiniMaxUsageError(MiniMaxUsageError::Case::unavailable);
    const Model* model = chooseModel(chosen.models);
    if (!model) throw MiniMaxUsageError(MiniMaxUsageError::Case::unavailable);

    MiniMaxUsage result;
    // Tested before windowFrom, which ignores such a window only when its counts are zero or
    // missing. Status 3 with 100 percent left and a total of 1000 is thus unlimited for the week,
    // but gives an ordinary window at 0 percent used for the session.
    if (model->weekly.status && *model->weekly.status == 3 && model->weekly.remainingPercent &&
        *model->weekly.remainingPercent >= 100) {
        result.weeklyUnlimited = true;
    } else {
        result.weekly = windowFrom(model->weekly, kWeeklyWindowSeconds, now);
    }
    result.session = windowFrom(model->interval, kSessionWindowSeconds, now);
    result.plan = chosen.plan ? chosen.plan : response.payload.plan;

    // An unlimited week alone is not enough: without a session window the result has nothing to
    // measure and is reported as unavailable.
    if (!result.weekly && !result.session) throw MiniMaxUsageError(MiniMaxUsageError::Case::unavailable);
    return result;
}

}  // namespace tallimo
