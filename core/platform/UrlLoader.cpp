/*
 * Header lookup and checking for HTTP messages, plus the user-facing text of transport errors.
 * Request and response share one lookup, which ignores ASCII case. The header check throws on the
 * first bad entry and leaves the list unchanged.
 */
#include "core/platform/UrlLoader.h"

#include <algorithm>
#include <cstring>

#include "core/platform/Localization.h"

namespace tallimo {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // Equal sizes are checked first because std::equal reads as many characters from b as a holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Folds only A–Z, whatever the locale: 'C' - 'A' + 'a' gives 'c', while bytes of
               // non-ASCII characters must match exactly.
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::optional<std::string> firstHeader(const HttpHeaders& headers, const std::string& name) {
    for (const auto& [key, value] : headers) {
        // With duplicate names the earliest entry wins; later ones are not merged in.
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

bool isTokenCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating NUL of its string, so without the first test '\0' would
    // count as a token character.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

std::optional<std::string> HttpRequest::header(const std::string& name) const { return firstHeader(headers, name); }

std::optional<std::string> HttpResponse::header(const std::string& name) const { return firstHeader(headers, name); }

void validateHttpHeaders(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        // all_of is true for an empty range, hence the separate test for an empty name.
        if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenCharacter)) {
            throw UrlError(UrlError::Code::invalidHeader, "a header name is not a valid token");
        }
        // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view
        // would end after "\r\n".
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            // The name is a token by now and safe to log; the value is not.
            throw UrlError(UrlError::Code::invalidHeader, "the value of header " + name + " holds CR, LF or NUL");
        }
    }
}

// Translated on each call and chosen by the code alone; detail_ stays out of the text shown to the
// user.
std::string UrlError::message() const {
    switch (code_) {
        case Code::badURL:
            return localized("The URL is not valid.");
        case Code::unsupportedURL:
            return localized("The URL is not supported.");
        case Code::timedOut:
            return localized("The request timed out.");
        case Code::cannotFindHost:
            return localized("A server with the specified hostname could not be found.");
        case Code::cannotConnectToHost:
            return localized("Could not connect to the server.");
        case Code::networkConnectionLost:
            return localized("The network connection was lost.");
        case Code::notConnectedToInternet:
            return localized("The Internet connection appears to be offline.");
        case Code::secureConnectionFailed:
            return localized("A secure connection to the server could not be made.");
        case Code::redirectRefused:
            return localized("The server redirected the request to an address that is not allowed.");
        case Code::bodyTooLarge:
            return localized("The server's response was too large.");
        case Code::invalidHeader:
            return localized("The request contains an invalid header.");
        case Code::badServerResponse:
            return localized("The server returned an invalid response.");
        case Code::cancelled:
            return localized("The request was cancelled.");
        // Leaves the switch for the general text below, which also serves a value outside the
        // enumerators.
        case Code::unknown:
            break;
    }
    return localized("The request could not be completed.");
}

}  // namespace tallimo
