// The stored form of a profile (the cache file shared with the widget extension): field names as
// keys, optional fields omitted, instants as seconds since 1 January 2001. Strict on reading.
#include <cmath>
#include <stdexcept>

#include "core/app/tokens/TokensProfile.h"

namespace tallimo {
namespace {

// Non-finite numbers have no JSON form; refusing them keeps a half-valid file from being written.
Json number(double value) {
    // The throw leaves encoded() by way of storedJson(). writeCache catches it and returns before
    // it touches the folder, so one NaN anywhere in a profile means that nothing is written and
    // the cache file already there stays as it was.
    if (!std::isfinite(value)) throw std::domain_error("number is not finite");
    return Json(value);
}

// The five keys have to match the ones readParts asks for below. A key renamed on one side only
// would break reading of what this side writes.
Json partsJson(const TokensTokenParts& parts) {
    Json json = Json::object();
    json["input"] = number(parts.input);
    json["output"] = number(parts.output);
    json["cacheRead"] = number(parts.cacheRead);
    json["cacheWrite"] = number(parts.cacheWrite);
    json["reasoning"] = number(parts.reasoning);
    return json;
}

// An open end is left out instead of being stored as null, so a range with neither end becomes {}.
// The object itself is still written, because readRange insists on finding one.
Json rangeJson(const TokensProfile::DateRange& range) {
    Json json = Json::object();
    if (range.start) json["start"] = *range.start;
    if (range.end) json["end"] = *range.end;
    return json;
}

// Starting from Json::array() matters for an empty list: a default Json is null, and the loop
// would never turn it into an array. This way no texts are stored as [].
Json stringsJson(const std::vector<std::string>& texts) {
    Json json = Json::array();
    for (const auto& text : texts) json.push_back(text);
    return json;
}

// Writes one day with its clients and their models nested inside, and readDay is its exact
// counterpart. Each floating-point figure goes through number(), so a single non-finite slice deep
// in the tree stops the whole profile from being encoded.
Json dayJson(const TokensProfile::Day& day) {
    Json json = Json::object();
    json["date"] = day.date;
    if (day.timestampMs) json["timestampMs"] = number(*day.timestampMs);
    json["totals"] = Json{{"tokens", number(day.totals.tokens)},
                          {"cost", number(day.totals.cost)},
                          {"messages", number(day.totals.messages)}};
    json["intensity"] = day.intensity;
    json["tokenBreakdown"] = partsJson(day.tokenBreakdown);
    Json clients = Json::array();
    for (const auto& client : day.clients) {
        // Created as an object, not left as null, so that a client without models is stored as {}.
        // readDay refuses anything but an object here.
        Json models = Json::object();
        for (const auto& [id, slice] : client.models) {
            models[id] = Json{{"tokens", number(slice.tokens)},       {"cost", number(slice.cost)},
                              {"input", number(slice.input)},         {"output", number(slice.output)},
                              {"cacheRead", number(slice.cacheRead)}, {"cacheWrite", number(slice.cacheWrite)},
                              {"reasoning", number(slice.reasoning)}, {"messages", number(slice.messages)}};
        }
        Json row = Json::object();
        row["client"] = client.client;
        row["modelId"] = client.modelId;
        row["models"] = std::move(models);
        row["tokens"] = partsJson(client.tokens);
        row["cost"] = number(client.cost);
        row["messages"] = number(client.messages);
        clients.push_back(std::move(row));
    }
    json["clients"] = std::move(clients);
    return json;
}

TokensTokenParts readParts(const JsonReader& json) {
    return {json.real("input"), json.real("output"), json.real("cacheRead"), json.real("cacheWrite"),
            json.real("reasoning")};
}

// Both ends are optional, so no required key vouches for the shape of the value. The explicit
// object check does that before either end is looked up.
TokensProfile::DateRange readRange(const JsonReader& json) {
    if (!json.isObject()) json.fail("expected an object");
    return {json.optString("start"), json.optString("end")};
}

std::vector<std::string> readStrings(const JsonReader& json) {
    std::vector<std::string> texts;
    for (const auto& element : json.elements()) texts.push_back(element.string());
    return texts;
}

// Rebuilds what dayJson wrote. Totals, parts and slices are filled by position from braces, so the
// order of the calls must follow the order in which the fields are declared. The values share one
// type, and the compiler would not notice two of them swapped.
TokensProfile::Day readDay(const JsonReader& json) {
    TokensProfile::Day day;
    day.date = json.string("date");
    day.timestampMs = json.optReal("timestampMs");
    const JsonReader totals = json.at("totals");
    day.totals = {totals.real("tokens"), totals.real("cost"), totals.real("messages")};
    day.intensity = json.integer("intensity");
    day.tokenBreakdown = readParts(json.at("tokenBreakdown"));
    for (const auto& row : json.at("clients").elements()) {
        TokensProfile::Client client;
        client.client = row.string("client");
        client.modelId = row.string("modelId");
        const JsonReader models = row.at("models");
        // Needed before the loop, as items() also walks arrays and then hands out "0", "1" and so
        // on as keys. Without the check, an array would be read as models with those ids.
        if (!models.isObject()) models.fail("expected an object");
        for (const auto& [id, value] : models.json().items()) {
            // The path is extended by hand because the loop works on the raw JSON. For a model "m"
            // an error then names "...models.m" and the key below it, not just the map.
            const JsonReader slice(value, models.path() + "." + id);
            client.models[id] = {slice.real("tokens"),    slice.real("cost"),      slice.real("input"),
                                 slice.real("output"),    slice.real("cacheRead"), slice.real("cacheWrite"),
                                 slice.real("reasoning"), slice.real("messages")};
        }
        client.tokens = readParts(row.at("tokens"));
        client.cost = row.real("cost");
        client.messages = row.real("messages");
        day.clients.push_back(std::move(client));
    }
    return day;
}

}  // namespace

// Builds the document that fromStoredJson reads back. The two must change together: a field added
// to only one of them is either lost on the next read or asked for in vain. Throws
// std::domain_error when a figure is not finite.
Json TokensProfile::storedJson() const {
    Json userJson = Json::object();
    userJson["username"] = user.username;
    if (user.displayName) userJson["displayName"] = *user.displayName;
    if (user.avatarUrl) userJson["avatarUrl"] = *user.avatarUrl;
    if (user.createdAt) userJson["createdAt"] = number(user.createdAt->secondsSinceReferenceDate);
    if (user.rank) userJson["rank"] = *user.rank;
    userJson["verified"] = user.verified;

    Json statsJson = Json::object();
    statsJson["totalTokens"] = number(stats.totalTokens);
    statsJson["totalCost"] = number(stats.totalCost);
    statsJson["inputTokens"] = number(stats.inputTokens);
    statsJson["outputTokens"] = number(stats.outputTokens);
    statsJson["cacheReadTokens"] = number(stats.cacheReadTokens);
    statsJson["cacheWriteTokens"] = number(stats.cacheWriteTokens);
    statsJson["reasoningTokens"] = number(stats.reasoningTokens);
    statsJson["submissionCount"] = number(stats.submissionCount);
    statsJson["activeDays"] = number(stats.activeDays);
    statsJson["sessionCount"] = number(stats.sessionCount);

    Json json = Json::object();
    json["user"] = std::move(userJson);
    json["isBanned"] = isBanned;
    if (banReason) json["banReason"] = *banReason;
    json["stats"] = std::move(statsJson);
    json["dateRange"] = rangeJson(dateRange);
    json["chartRange"] = rangeJson(chartRange);
    // Stored as the raw text of the period, which must stay within what tokensProfilePeriodFromRaw
    // accepts, since fromStoredJson refuses a text it does not know.
    json["period"] = std::string(rawValue(period));
    if (updatedAt) json["updatedAt"] = number(updatedAt->secondsSinceReferenceDate);
    json["clients"] = stringsJson(clients);
    json["mcpServers"] = stringsJson(mcpServers);
    json["hasBackfill"] = hasBackfill;
    Json models = Json::array();
    for (const auto& total : modelUsage) {
        models.push_back(Json{{"model", total.model},
                              {"tokens", number(total.tokens)},
                              {"cost", number(total.cost)},
                              {"percentage", number(total.percentage)}});
    }
    json["modelUsage"] = std::move(models);
    Json days = Json::array();
    for (const auto& entry : contributions) days.push_back(dayJson(entry));
    json["contributions"] = std::move(days);
    json["isDemo"] = isDemo;
    return json;
}

std::string TokensProfile::encoded() const { return compactJson(storedJson()); }

// Either returns a complete profile or throws; a half-filled one never gets out, because the local
// profile is dropped with the exception. readCache turns such an exception into "no cached
// profile".
TokensProfile TokensProfile::fromStoredJson(const Json& document) {
    const JsonReader json(document);
    if (!json.isObject()) json.fail("expected an object");
    TokensProfile profile;

    const JsonReader user = json.at("user");
    profile.user.username = user.string("username");
    profile.user.displayName = user.optString("displayName");
    profile.user.avatarUrl = user.optString("avatarUrl");
    profile.user.createdAt = user.optDate("createdAt");
    profile.user.rank = user.optInteger("rank");
    profile.user.verified = user.boolean("verified");

    profile.isBanned = json.boolean("isBanned");
    profile.banReason = json.optString("banReason");

    const JsonReader stats = json.at("stats");
    // Ten values matched to the fields of stats by position. A new statistic has to be inserted
    // here at the place where it is declared, and in storedJson under the same key.
    profile.stats = {stats.real("totalTokens"),     stats.real("totalCost"),       stats.real("inputTokens"),
                     stats.real("outputTokens"),    stats.real("cacheReadTokens"), stats.real("cacheWriteTokens"),
                     stats.real("reasoningTokens"), stats.real("submissionCount"), stats.real("activeDays"),
                     stats.real("sessionCount")};

    profile.dateRange = readRange(json.at("dateRange"));
    profile.chartRange = readRange(json.at("chartRange"));
    const JsonReader periodJson = json.at("period");
    const auto period = tokensProfilePeriodFromRaw(periodJson.string());
    // An unknown period is an error here, whereas fromServiceReply falls back to `all`. The reader
    // of the value is kept in a variable so that the error can carry its path.
    if (!period) {
        throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, periodJson.path(), "unknown period");
    }
    profile.period = *period;
    profile.updatedAt = json.optDate("updatedAt");
    profile.clients = readStrings(json.at("clients"));
    profile.mcpServers = readStrings(json.at("mcpServers"));
    profile.hasBackfill = json.boolean("hasBackfill");
    for (const auto& model : json.at("modelUsage").elements()) {
        profile.modelUsage.push_back(
            {model.string("model"), model.real("tokens"), model.real("cost"), model.real("percentage")});
    }
    for (const auto& day : json.at("contributions").elements()) profile.contributions.push_back(readDay(day));
    profile.isDemo = json.boolean("isDemo");
    return profile;
}

// The parsed document is a temporary that ends with this statement, so the profile must own its
// texts and never refer into the JSON.
TokensProfile TokensProfile::decoded(std::string_view bytes) { return fromStoredJson(parseJson(bytes)); }

}  // namespace tallimo
