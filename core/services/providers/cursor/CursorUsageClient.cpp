/*
 * Holds the ground that the client's operations share: sending a request through the rate-limit
 * guard, judging its status, reading loosely typed JSON and putting a new query on an address. The
 * JSON readers are built to be chained: member and objectMember hand back a null pointer for
 * whatever is absent, and the value readers turn null into an empty optional, so callers test only
 * the final result. Apart from the constructor and send, the functions are static and use no
 * client state.
 */
#include "core/services/providers/cursor/CursorUsageClient.h"

#include <locale.h>
#include <clocale>
#include <cstdlib>

#include "core/platform/Text.h"
#include "core/services/providers/FormURLEncoding.h"
#include "core/services/providers/UsageRequestGuard.h"
#include "core/services/providers/UsageServiceError.h"

namespace tallimo {

namespace {

// strtod follows the process locale, which the Qt app sets from the environment; numbers in
// replies are always written the C way.
locale_t cLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

CursorUsageClient::CursorUsageClient(std::shared_ptr<UrlLoader> session, double timeout, Clock& clock,
                                     CursorEndpoints endpoints)
    : session_(std::move(session)), timeout_(timeout), clock_(&clock), endpoints_(std::move(endpoints)) {}

// The guard is a temporary made for each call from the client's loader and clock, so the client
// itself keeps nothing about earlier requests.
HttpResponse CursorUsageClient::send(const HttpRequest& request, std::stop_token stop) const {
    HttpResponse response = UsageRequestGuard(*session_, *clock_).send(request, stop);
    if (!isHttpResponse(response)) throw CursorUsageError::invalidResponse();
    return response;
}

void CursorUsageClient::validateStatus(int status, std::string_view body) {
    if (status == 401 || status == 403) throw CursorUsageError::unauthorized();
    if (isSuccessStatus(status)) return;
    throw CursorUsageError::server(status, cappedBodyText(body));
}

std::optional<double> CursorUsageClient::numberValue(const Json* value) {
    if (value == nullptr || value->is_boolean()) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (!value->is_string()) return std::nullopt;
    // Text such as " 12.5 " gives 12.5, while "12 USD" fails the end check below because parsing
    // stops before the end.
    const std::string text = trimWhitespaceAndNewlines(value->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double number = ::strtod_l(text.c_str(), &end, cLocale());
    // The whole text must be the number (an embedded NUL stops strtod early and fails this too).
    if (end != text.c_str() + text.size()) return std::nullopt;
    return number;
}

std::optional<std::string> CursorUsageClient::stringValue(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    std::string text = trimWhitespaceAndNewlines(value->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<bool> CursorUsageClient::boolValue(const Json* value) {
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// The pointer returned leads into `object` itself, so it is valid only while that JSON value lives
// and is not changed.
const Json* CursorUsageClient::member(const Json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

const Json* CursorUsageClient::objectMember(const Json* object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

std::optional<std::string> CursorUsageClient::replacingQuery(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& items) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0) return std::nullopt;
    // The scheme must start with a letter; digits, "+", "-" and "." are accepted only after it.
    for (std::size_t i = 0; i < schemeEnd; ++i) {
        const char c = url[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return std::nullopt;
    }
    const auto hostStart = schemeEnd + 3;
    const auto hostEnd = url.find_first_of("/?#", hostStart);
    if (hostEnd == hostStart || hostStart >= url.size()) return std::nullopt;
    const auto fragmentStart = url.find('#');
    const std::string fragment = fragmentStart == std::string::npos ? "" : url.substr(fragmentStart);
    const std::string beforeFragment = url.substr(0, fragmentStart);
    const std::string base = beforeFragment.substr(0, beforeFragment.find('?'));
    return base + "?" + encodeQueryItems(items) + fragment;
}

// A body that does not parse is treated like one that is no object: the decode error ends here and
// the caller sees an empty optional.
std::optional<Json> CursorUsageClient::objectBody(const HttpResponse& response) {
    if (!isSuccessStatus(response.status)) return std::nullopt;
    try {
        Json json = parseJson(response.body);
        if (json.is_object()) return json;
    } catch (const JsonDecodeError&) {
    }
    return std::nullopt;
}

}  // namespace tallimo
