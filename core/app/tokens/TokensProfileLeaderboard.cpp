// The client of the token leaderboard service: one GET per user name and period, the reading rules
// of its reply, and the parser of what the user types as a user name.
#include <locale.h>
#include <cmath>
#include <cstdlib>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensProfile.h"
#include "core/app/tokens/TokensUrl.h"
#include "core/platform/Logger.h"
#include "core/platform/Text.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {
namespace {

constexpr double kRequestTimeoutSeconds = 20;

// A position in the reply that knows its coding path, for errors that say what was wrong.
class ReplyReader {
public:
    ReplyReader(const Json& value, std::string path) : value_(&value), path_(std::move(path)) {}

    const Json& json() const { return *value_; }
    const std::string& path() const { return path_; }

    [[noreturn]] void fail(const std::string& key, const std::string& detail) const {
        throw JsonDecodeError(JsonDecodeError::Case::typeMismatch, childPath(key), detail);
    }

    /// The member `key` when present and not null.
    const Json* member(const std::string& key) const {
        // On a value that is not an object, find() yields end(), so each key simply looks absent.
        // That is why object() and objects() check the type before handing out a reader. The
        // returned pointer leads into the parsed document, not to a copy.
        const auto found = value_->find(key);
        if (found == value_->end() || found->is_null()) return nullptr;
        return &*found;
    }

    ReplyReader child(const std::string& key, const Json& value) const { return ReplyReader(value, childPath(key)); }

    /// Strict: a text when present, else `fallback`.
    std::string string(const std::string& key, std::string fallback = {}) const {
        const auto text = optString(key);
        return text ? *text : std::move(fallback);
    }
    std::optional<std::string> optString(const std::string& key) const {
        const Json* value = member(key);
        if (!value) return std::nullopt;
        if (!value->is_string()) fail(key, "expected a string");
        return value->get<std::string>();
    }
    bool boolean(const std::string& key) const {
        const Json* value = member(key);
        if (!value) return false;
        if (!value->is_boolean()) fail(key, "expected a Boolean");
        return value->get<bool>();
    }
    /// Strict integer: a JSON integer, or a number without fraction that fits 64 bits.
    std::int64_t integer(const std::string& key) const {
        const Json* value = member(key);
        if (!value) return 0;
        // is_number_integer() is also true for unsigned values, hence the exclusion: those need
        // the range check below, as a plain conversion could wrap to a negative number.
        if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
        if (value->is_number_unsigned()) {
            const auto number = value->get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(number);
        } else if (value->is_number_float()) {
            const double number = value->get<double>();
            // The lower bound is included and the upper one is not: -2^63 fits 64 bits, 2^63 does
            // not, and a cast from outside the range is undefined. So 3.0 gives 3, while 3.5 and
            // 2^63 drop through to the error at the end.
            if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
                number < 9223372036854775808.0) {
                return static_cast<std::int64_t>(number);
            }
        }
        fail(key, "expected an integer");
    }
    /// Strict number.
    std::optional<double> optNumber(const std::string& key) const {
        const Json* value = member(key);
        if (!value) return std::nullopt;
        if (!value->is_number()) fail(key, "expected a number");
        return value->get<double>();
    }
    /// A finite number, or a text that converts whole to a finite number; anything else is 0.
    double lenient(const std::string& key) const {
        const Json* value = member(key);
        if (!value) return 0;
        if (value->is_number()) {
            const double number = value->get<double>();
            return std::isfinite(number) ? number : 0;
        }
        if (value->is_string()) return lenientText(value->get_ref<const std::string&>());
        return 0;
    }
    /// A timestamp text: a string when present; absent when it does not parse.
    std::optional<Date> timestamp(const std::string& key) const {
        const Json* value = member(key);
        if (!value) return tokensTimestamp("");
        if (!value->is_string()) fail(key, "expected a string");
        return tokensTimestamp(value->get_ref<const std::string&>());
    }
    /// An object member, or nothing when absent or null.
    std::optional<ReplyReader> object(const std::string& key) const {
        const Json* value = member(key);
        if (!value) return std::nullopt;
        if (!value->is_object()) fail(key, "expected an object");
        return child(key, *value);
    }
    /// The elements of an array member; none when absent or null.
    std::vector<ReplyReader> array(const std::string& key) const {
        const Json* value = member(key);
        if (!value) return {};
        if (!value->is_array()) fail(key, "expected an array");
        std::vector<ReplyReader> elements;
        elements.reserve(value->size());
        std::size_t index = 0;
        for (const auto& element : *value) {
            // The index makes errors point at one element: the first client of the third day is
            // "contributions[2].clients[0]".
            elements.emplace_back(element, childPath(key) + "[" + std::to_string(index++) + "]");
        }
        return elements;
    }
    /// Array elements that must be objects.
    std::vector<ReplyReader> objects(const std::string& key) const {
        auto elements = array(key);
        // A null element is refused here, although a null member counts as absent. One bad element
        // fails the whole array instead of being skipped.
        for (const auto& element : elements) {
            if (!element.json().is_object()) {
                throw JsonDecodeError(JsonDecodeError::Case::typeMismatch, element.path(), "expected an object");
            }
        }
        return elements;
    }
    std::vector<std::string> strings(const std::string& key) const {
        std::vector<std::string> texts;
        for (const auto& element : array(key)) {
            if (!element.json().is_string()) {
                throw JsonDecodeError(JsonDecodeError::Case::typeMismatch, element.path(), "expected a string");
            }
            texts.push_back(element.json().get<std::string>());
        }
        return texts;
    }

private:
    // The root has an empty path, so its keys stand alone: "user" first, then "user.username",
    // without a leading dot.
    std::string childPath(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

    // The C library's conversion in the C locale: no leading white space, the whole text consumed.
    static double lenientText(const std::string& text) {
        // strtod skips leading white space by itself, so " 12" would pass as 12 without this test.
        // It also keeps front() from being called on an empty text.
        if (text.empty() || std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos) return 0;
        // Created once, on first use, and kept for the life of the process. With the user's own
        // locale, one that writes a decimal comma would stop at the point in "1.5".
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        char* end = nullptr;
        const double number = strtod_l(text.c_str(), &end, cLocale);
        if (end != text.c_str() + text.size()) return 0;  // also catches an embedded NUL
        // strtod accepts "inf" and "nan" and turns "1e999" into infinity. All three end as 0 here,
        // while "1e3" gives 1000.
        return std::isfinite(number) ? number : 0;
    }

    // A borrowed pointer: the parsed document must outlive each reader made from it.
    // fromServiceReply therefore keeps the document in a local variable declared ahead of the
    // readers.
    const Json* value_;
    std::string path_;
};

// Takes an optional so that a missing object gives default parts rather than an error.
// TokensProfileCoding.cpp has functions with the same names, and the unnamed namespaces keep the
// two sets apart.
TokensTokenParts readParts(const std::optional<ReplyReader>& json) {
    if (!json) return {};
    return {json->lenient("input"), json->lenient("output"), json->lenient("cacheRead"), json->lenient("cacheWrite"),
            json->lenient("reasoning")};
}

TokensProfile::DateRange readRange(const std::optional<ReplyReader>& json) {
    if (!json) return {};
    return {json->optString("start"), json->optString("end")};
}

// More forgiving than integer(): it never throws, and a rank of the wrong type counts as no rank.
// 7.9 becomes 7, and the text "7" gives nothing.
std::optional<std::int64_t> readRank(const ReplyReader& user) {
    const Json* value = user.member("rank");
    if (!value) return std::nullopt;
    // Tested ahead of is_number_integer(), which is true for unsigned values as well and would let
    // one above INT64_MAX wrap to a negative rank.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        // Truncated toward zero; numbers beyond 64 bits count as no rank.
        const double truncated = std::trunc(value->get<double>());
        // Checked before the cast, which is undefined for a value outside the 64-bit range. The
        // upper bound is excluded, because 2^63 itself no longer fits.
        if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(truncated);
    }
    return std::nullopt;
}

// Amounts are read leniently, but texts, timestampMs and intensity are strict. A token count of
// "12" is taken as 12, while an intensity of 2.5 throws, and fetch then reports the whole profile
// as unavailable.
TokensProfile::Day readDay(const ReplyReader& json) {
    TokensProfile::Day day;
    day.date = json.string("date");
    day.timestampMs = json.optNumber("timestampMs");
    if (const auto totals = json.object("totals")) {
        day.totals = {totals->lenient("tokens"), totals->lenient("cost"), totals->lenient("messages")};
    }
    day.intensity = json.integer("intensity");
    day.tokenBreakdown = readParts(json.object("tokenBreakdown"));
    for (const auto& row : json.objects("clients")) {
        TokensProfile::Client client;
        client.client = row.string("client");
        client.modelId = row.string("modelId");
        if (const auto models = row.object("models")) {
            for (const auto& [id, value] : models->json().items()) {
                if (!value.is_object()) models->fail(id, "expected an object");
                const ReplyReader slice = models->child(id, value);
                // Filled by position, so the order must follow the declaration of the slice's
                // fields. An amount that is missing or unreadable becomes 0 and does not fail the
                // reply.
                client.models[id] = {slice.lenient("tokens"),    slice.lenient("cost"),
                                     slice.lenient("input"),     slice.lenient("output"),
                                     slice.lenient("cacheRead"), slice.lenient("cacheWrite"),
                                     slice.lenient("reasoning"), slice.lenient("messages")};
            }
        }
        client.tokens = readParts(row.object("tokens"));
        client.cost = row.lenient("cost");
        client.messages = row.lenient("messages");
        day.clients.push_back(std::move(client));
    }
    return day;
}

// Splits at each slash and drops empty pieces: "/u//anna/" gives "u" and "anna". The results are
// views into `path`, so the caller must keep the text alive while using them.
std::vector<std::string_view> pathSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // With a trailing slash, start ends up equal to the size. That last round finds no slash, adds
    // nothing and leaves through the break.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) segments.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

// Splits once at the first `separator`, drops empty segments and keeps the first one.
std::string_view firstSegmentBefore(std::string_view text, char separator) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return text;
    const std::string_view before = text.substr(0, at);
    const std::string_view after = text.substr(at + 1);
    // "anna?tab=1" gives "anna", and "?anna" gives "anna" too, because an empty first piece is
    // passed over. A lone "?" comes back unchanged and is then turned down by isValidUsername.
    if (!before.empty()) return before;
    if (!after.empty()) return after;
    return text;
}

std::string asciiLowercased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

// Only user.username is required; other keys may be missing and leave defaults. A present key of
// the wrong type still throws, except for the leniently read amounts and the rank. The result is
// not written to the cache here.
TokensProfile TokensProfile::fromServiceReply(std::string_view body) {
    const Json document = parseJson(body);
    if (!document.is_object()) throw JsonDecodeError(JsonDecodeError::Case::typeMismatch, "", "expected an object");
    const ReplyReader json(document, "");
    TokensProfile profile;

    profile.isBanned = json.boolean("banned");
    const auto user = json.object("user");
    if (!user) throw JsonDecodeError(JsonDecodeError::Case::keyNotFound, "user", "missing");
    // Read with optString, since string() would replace a missing name by its fallback and hide
    // the fault.
    const auto username = user->optString("username");
    if (!username) throw JsonDecodeError(JsonDecodeError::Case::keyNotFound, "user.username", "missing");
    profile.user.username = *username;
    profile.user.displayName = user->optString("displayName");
    profile.user.avatarUrl = user->optString("avatarUrl");
    profile.user.createdAt = user->timestamp("createdAt");
    profile.user.rank = readRank(*user);
    profile.user.verified = user->boolean("verified");

    const auto period = json.optString("period");
    // An absent period equals neither text, so it ends as `all`, just like an unknown one. Only a
    // value that is not a string is an error.
    profile.period = period == "month"  ? TokensProfilePeriod::month
                     : period == "week" ? TokensProfilePeriod::week
                                        : TokensProfilePeriod::all;
    profile.banReason = json.optString("banReason");
    // A banned profile carries no statistics, whatever those keys hold.
    if (!profile.isBanned) {
        if (const auto stats = json.object("stats")) {
            profile.stats = {stats->lenient("totalTokens"),     stats->lenient("totalCost"),
                             stats->lenient("inputTokens"),     stats->lenient("outputTokens"),
                             stats->lenient("cacheReadTokens"), stats->lenient("cacheWriteTokens"),
                             stats->lenient("reasoningTokens"), stats->lenient("submissionCount"),
                             stats->lenient("activeDays"),      stats->lenient("sessionCount")};
        }
    }
    // The ranges and the update time are read for banned profiles too, so a wrong type in them
    // fails such a reply as well. The keys guarded by isBanned are not even looked at then, and
    // their content cannot fail it.
    profile.dateRange = readRange(json.object("dateRange"));
    profile.chartRange = readRange(json.object("chartRange"));
    profile.updatedAt = json.timestamp("updatedAt");
    if (!profile.isBanned) {
        profile.clients = json.strings("clients");
        profile.mcpServers = json.strings("mcpServers");
    }
    profile.hasBackfill = json.boolean("hasBackfill");
    if (!profile.isBanned) {
        for (const auto& model : json.objects("modelUsage")) {
            profile.modelUsage.push_back(
                {model.string("model"), model.lenient("tokens"), model.lenient("cost"), model.lenient("percentage")});
        }
        const auto days = json.objects("contributions");
        profile.contributions.reserve(days.size());
        for (const auto& day : days) profile.contributions.push_back(readDay(day));
    }
    // Set here regardless of the reply: a key "isDemo" sent by the service has no effect.
    profile.isDemo = false;
    return profile;
}

// For "anna" and month the result is the base address followed by "/api/users/anna?period=month".
// `all` is expressed by leaving the query out.
std::optional<std::string> TokensProfile::apiURL(std::string_view username, TokensProfilePeriod period) {
    std::string text =
        std::string(endpoints::kTokenLeaderboardBaseURL) + "/api/users/" + TokensUrl::percentEncodePath(username);
    // Checked before the query is added. The two possible queries are fixed plain texts, so they
    // need no encoding of their own.
    if (!TokensUrl::parse(text)) return std::nullopt;
    switch (period) {
        case TokensProfilePeriod::all:
            break;
        case TokensProfilePeriod::month:
            text += "?period=month";
            break;
        case TokensProfilePeriod::week:
            text += "?period=week";
            break;
    }
    return text;
}

std::optional<HttpRequest> TokensProfile::request(std::string_view username, TokensProfilePeriod period) {
    auto url = apiURL(username, period);
    if (!url) return std::nullopt;
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(*url);
    request.headers = {{"Accept", "application/json"}, {"X-App", "tallimo"}};
    request.timeoutSeconds = kRequestTimeoutSeconds;
    return request;
}

// Sends one request and maps its outcome: a profile, a cancellation, or a TokensProfileError whose
// case the page can show. The status is judged before the body, so the body of an error reply is
// never parsed.
TokensProfile TokensProfile::fetch(std::string_view username, TokensProfilePeriod period, UrlLoader& loader,
                                   std::stop_token stop) {
    using Case = TokensProfileError::Case;
    static const Logger log("TokensProfile");
    const auto built = request(username, period);
    if (!built) throw TokensProfileError(Case::unavailable);
    HttpResponse response;
    try {
        response = loader.send(*built, stop);
    } catch (const CancelledError&) {
        // Passed on unchanged and caught ahead of the general handler, which could otherwise
        // report a cancelled load as a failed one.
        throw;
    } catch (const UrlError& error) {
        // The loader may also report cancellation as a URL error; converting it gives callers one
        // kind to handle. An exception thrown inside a handler is not caught by the handlers
        // beside it, so it leaves fetch as it is.
        if (error.code() == UrlError::Code::cancelled) throw CancelledError();
        log.error("Profile request failed: {}", Public(error.detail()));
        // A placeholder host under the reserved ".invalid" domain is found nowhere: the build names
        // no leaderboard, which checking the connection would not mend.
        if (error.code() == UrlError::Code::cannotFindHost &&
            std::string_view(endpoints::kTokenLeaderboardHost).ends_with(".invalid"))
            throw TokensProfileError(Case::notConfigured);
        throw TokensProfileError(Case::unavailable);
    } catch (const std::exception&) {
        throw TokensProfileError(Case::unavailable);
    }
    // Only 200 goes on to the parser. Another success status, such as 204, ends as unavailable
    // like a server error, and the default branch logs the number.
    switch (response.status) {
        case 404:
            throw TokensProfileError(Case::notFound);
        case 409:
            throw TokensProfileError(Case::ambiguous);
        case 200:
            break;
        default:
            log.error("Profile request answered {}", Public(response.status));
            throw TokensProfileError(Case::unavailable);
    }
    try {
        return fromServiceReply(response.body);
    } catch (const JsonDecodeError& error) {
        // Logs where the reply broke the rules, for example "user.username", and not what it
        // contained.
        log.error("Profile reply unreadable at {}", Public(error.path()));
        throw TokensProfileError(Case::unavailable);
    }
}

// Accepts a bare name, "@name" or a profile link and returns the name in the case it was typed;
// cacheFile lowers the case itself. Nothing comes back without passing isValidUsername, whichever
// way it was found.
std::optional<std::string> TokensProfile::normalizedUsername(std::string_view input) {
    std::string text = trimWhitespaceAndNewlines(input);
    if (text.empty()) return std::nullopt;
    // Removes a single "@". "@@anna" keeps one and is refused at the end, as "@" is not an allowed
    // character.
    if (text.front() == '@') text.erase(0, 1);

    const std::string serviceHost = endpoints::kTokenLeaderboardHost;
    const std::string githubHost = endpoints::kGitHubWebHost;
    if (text.find("://") == std::string::npos &&
        (text.find(serviceHost + "/") != std::string::npos || text.find(githubHost + "/") != std::string::npos)) {
        text = "https://" + text;
    }

    std::string candidate = text;
    if (const auto url = TokensUrl::parse(text); url && url->host) {
        const std::string host = asciiLowercased(*url->host);
        // Held in a variable of its own because the segments are views into it.
        const std::string path = url->decodedPath();
        const auto segments = pathSegments(path);
        if (host == serviceHost || host == "www." + serviceHost) {
            // Profile links of the service read "/u/<name>".
            if (segments.size() < 2 || segments[0] != "u") return std::nullopt;
            candidate = std::string(segments[1]);
        } else if (host == githubHost || host == "www." + githubHost) {
            if (segments.empty()) return std::nullopt;
            candidate = std::string(segments[0]);
        } else if (text.find("://") != std::string::npos) {
            // A full link to another host is refused. Text without "://" keeps its original form
            // as candidate and is left to the final check.
            return std::nullopt;
        }
    }

    // Matters for typed text, such as "anna?tab=1#top", which becomes "anna". The view points into
    // candidate itself, so the temporary string must be complete before the assignment overwrites
    // it.
    candidate = std::string(firstSegmentBefore(candidate, '?'));
    candidate = std::string(firstSegmentBefore(candidate, '#'));
    if (!isValidUsername(candidate)) return std::nullopt;
    return candidate;
}

// Allows 1 to 39 bytes of ASCII letters, digits and inner hyphens: "a-b" passes, "-a" and "a-" do
// not. cacheFile builds a file name from what passes here, so admitting "/" or "." would let a
// name lead out of its folder.
bool TokensProfile::isValidUsername(std::string_view text) {
    // The empty test has to come first, since front() and back() are undefined on an empty view.
    if (text.empty() || text.size() > 39 || text.front() == '-' || text.back() == '-') return false;
    for (const char c : text) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace tallimo
