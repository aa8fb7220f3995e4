/*
 * Gathers the bytes of one HTTP request until the blank line that ends its head, then turns the
 * text into the redirect's values. append and peerClosed both judge by the buffer's size and the
 * headComplete_ flag, so a caller feeds bytes until the status is no longer needMore and, on
 * complete, can pass buffer() to the parser. The parser works inward from request line to URI
 * reference to query items. Its intermediate results are views into the caller's request, and only
 * decoded values are copied out.
 */
#include "core/services/credentials/LoopbackRequestReader.h"

#include <vector>

#include "core/platform/Text.h"
#include "core/platform/UrlText.h"

namespace tallimo {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Plain ASCII ranges: unlike std::isalpha, the result does not depend on the locale, and a
// negative char is a defined input.
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 3986 characters outside the brackets, which belong to an IPv6 host only.
bool isUriCharacter(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':  // unreserved
        case ':':
        case '/':
        case '?':
        case '#':
        case '@':  // gen-delims
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':  // sub-delims
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case '%':
            return true;
        default:
            return false;
    }
}

// Every "%" starts a two-digit escape, and only URI characters appear.
bool isValidComponent(std::string_view text, bool allowHash = false, bool allowBrackets = false) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 refuses it,
            // while "%41" has size 3 and passes.
            if (i + 2 >= text.size()) return false;
            if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
            continue;
        }
        // isUriCharacter accepts "#", so it has to be refused before that call; this is what
        // rejects a second "#" inside a fragment.
        if (c == '#' && !allowHash) return false;
        if ((c == '[' || c == ']') && allowBrackets) continue;
        if (!isUriCharacter(c)) return false;
    }
    return true;
}

// Both views point into the parsed text and must not outlive it. A missing query means there was
// no "?", while "/cb?" gives an empty one.
struct UrlReference {
    std::string_view path;
    std::optional<std::string_view> query;
};

// Splits a URI reference (absolute, network-path, absolute-path or relative) into path and query;
// nothing when it is not one.
std::optional<UrlReference> parseUrlReference(std::string_view text) {
    std::string_view rest = text;

    // A scheme: a letter, then letters, digits, "+", "-" or ".", up to the first ":" that comes
    // before any "/", "?" or "#".
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        // A colon behind a delimiter is ordinary text: in "/cb?u=a:b" the "/" at 0 comes before
        // the ":" at 7, so no scheme is looked for.
        const auto delimiter = rest.find_first_of("/?#");
        if (delimiter == std::string_view::npos || colon < delimiter) {
            const std::string_view scheme = rest.substr(0, colon);
            if (scheme.empty() || !isAlpha(scheme[0])) return std::nullopt;
            for (const char c : scheme) {
                if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
            }
            rest.remove_prefix(colon + 1);
        }
    }

    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        const std::string_view authority = rest.substr(0, end);
        if (!isValidComponent(authority, false, true)) return std::nullopt;
        // A port, when there is one after the host, is made of digits.
        const auto close = authority.rfind(']');
        // Colons inside brackets belong to the IPv6 host. In "[::1]:80" the last ":" (5) follows
        // the "]" (4), so "80" is checked as a port; in "[::1]" the last ":" (2) does not.
        const auto colon = authority.rfind(':');
        if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
            for (const char c : authority.substr(colon + 1)) {
                if (!isDigit(c)) return std::nullopt;
            }
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }

    std::optional<std::string_view> fragment;
    // The fragment is cut off before the query is sought, because a "?" after "#" belongs to the
    // fragment: "/cb#a?b" has no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    std::optional<std::string_view> query;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (!isValidComponent(rest) || (query && !isValidComponent(*query)) || (fragment && !isValidComponent(*fragment))) {
        return std::nullopt;
    }
    return UrlReference{rest, query};
}

// The decoded value of the first item named `name`; nothing when absent, without "=", or not UTF-8.
std::optional<std::string> queryValue(std::string_view query, std::string_view name, bool plusIsSpace = false) {
    std::size_t start = 0;
    // start may equal the size, after a trailing "&" or for an empty query. That yields one empty
    // item, and the break below then ends the loop.
    while (start <= query.size()) {
        const auto end = query.find('&', start);
        const std::string_view item = query.substr(start, end == std::string_view::npos ? query.npos : end - start);
        const auto equals = item.find('=');
        // Names are compared decoded, so "c%6Fde=1" counts as "code". Without "=", equals is npos
        // and the whole item is the name.
        if (percentDecoded(item.substr(0, equals)) == name) {
            // The first item with the name decides, even when it yields nothing: "code&code=1"
            // gives no value.
            if (equals == std::string_view::npos) return std::nullopt;
            std::string value = percentDecoded(item.substr(equals + 1), plusIsSpace);
            if (!isValidUtf8(value)) return std::nullopt;
            return value;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

LoopbackRequestReader::Status LoopbackRequestReader::append(std::string_view bytes) {
    // Only the bytes that could finish "\r\n\r\n" need a new search.
    const std::size_t searchFrom = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
    buffer_.append(bytes);
    // With 100 bytes held, the search starts at 97, so a head end split as "\r\n\r" and "\n" over
    // two reads is still found. Once set, the flag stays set.
    if (!headComplete_ && buffer_.find(kHeadEnd, searchFrom) != std::string::npos) headComplete_ = true;
    return status();
}

LoopbackRequestReader::Status LoopbackRequestReader::peerClosed() const {
    // Only needMore changes: a peer that closes after sending a full head still gets its request
    // handled.
    const Status now = status();
    return now == Status::needMore ? Status::invalid : now;
}

LoopbackRequestReader::Status LoopbackRequestReader::status() const {
    // Size is tested before the flag, so an oversized buffer is invalid even with a complete head:
    // 262144 bytes pass, 262145 do not.
    if (buffer_.size() > kMaxRequestBytes) return Status::invalid;
    if (headComplete_) return Status::complete;
    return Status::needMore;
}

std::optional<OAuthCallback> parseLoopbackCallbackRequest(std::string_view request, std::string_view callbackPath) {
    if (!isValidUtf8(request)) return std::nullopt;
    const std::string_view requestLine = request.substr(0, request.find("\r\n"));

    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Empty pieces between repeated spaces are skipped, so "GET  /cb HTTP/1.1" still gives three.
    while (start < requestLine.size()) {
        const auto space = requestLine.find(' ', start);
        const auto end = space == std::string_view::npos ? requestLine.size() : space;
        if (end > start) pieces.push_back(requestLine.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() != 3 || pieces[0] != "GET") return std::nullopt;

    const auto target = parseUrlReference(pieces[1]);
    if (!target || percentDecoded(target->path) != callbackPath) return std::nullopt;

    OAuthCallback callback;
    // A target without a query is still a callback, just with none of these four values filled in.
    if (target->query) {
        callback.code = queryValue(*target->query, "code");
        callback.state = queryValue(*target->query, "state");
        callback.error = queryValue(*target->query, "error");
        callback.errorDescription = queryValue(*target->query, "error_description", true);
    }
    return callback;
}

}  // namespace tallimo
