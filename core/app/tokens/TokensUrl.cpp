/*
 * Splits a URL reference into its parts without changing their encoding, and encodes or decodes
 * path text on request. Parsing first checks every character, then cuts pieces off one shrinking
 * view: scheme from the front, fragment and query from the back, then the authority, leaving the
 * path. The order matters, since each step relies on the earlier delimiters being gone.
 */
#include "core/app/tokens/TokensUrl.h"

#include "core/platform/UrlText.h"

namespace tallimo {
namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// '%' is absent because `parse` handles escapes itself; non-ASCII bytes fall to the default and
// are refused.
bool isUrlCharacter(char c) {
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
        case '[':
        case ']':
        case '@':  // gen-delims
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':  // sub-delims
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<TokensUrl> TokensUrl::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both hex digits must exist: in "a%4" the '%' is at 1 and 1 + 2 reaches the size 3,
            // so the text is refused.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return std::nullopt;
            i += 2;
        } else if (!isUrlCharacter(c)) {
            return std::nullopt;
        }
    }

    TokensUrl url;
    std::string_view rest = text;
    // scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":" before any "/", "?" or "#".
    const std::size_t colon = rest.find(':');
    const std::size_t delimiter = rest.find_first_of("/?#");
    // A colon after a delimiter belongs to a later part: "a/b:c" has no scheme and is all path. A
    // leading colon names no scheme either, while "1a:b" is refused below.
    if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter) && colon > 0) {
        const std::string_view scheme = rest.substr(0, colon);
        bool valid = isAlpha(scheme.front());
        for (char c : scheme) valid = valid && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
        if (!valid) return std::nullopt;
        url.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }
    // The fragment goes first because it may hold a '?': "p?a#b?c" gives query "a" and fragment
    // "b?c". A bare '#' gives an empty fragment, not an absent one.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // User info is dropped before the port search, or the colon in "u:p@h:80" would end the
        // host at "u".
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host = authority;
        // A bracketed host has colons of its own, so the port is sought only after ']': "[::1]:80"
        // gives host "[::1]" and leaves ":80".
        if (!authority.empty() && authority.front() == '[') {
            const std::size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            authority.remove_prefix(close + 1);
            if (!authority.empty() && authority.front() != ':') return std::nullopt;
        } else {
            const std::size_t portColon = authority.find(':');
            host = authority.substr(0, portColon);
            authority = portColon == std::string_view::npos ? std::string_view{} : authority.substr(portColon);
            if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
        }
        // What is left starts with ':' in either branch. The digits are checked but not kept, and
        // a colon with no digits passes.
        if (!authority.empty()) {  // ":" port
            for (char c : authority.substr(1)) {
                if (!isDigit(c)) return std::nullopt;
            }
        }
        if (!host.empty()) url.host = std::string(host);
    }
    // The character check lets brackets through for the host's sake; in a path they are refused.
    if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    url.path = std::string(rest);
    return url;
}

std::string TokensUrl::decodedPath() const { return percentDecoded(path); }

// '%' is not in the kept set, so text that is already encoded gets encoded again: "%41" becomes
// "%2541".
std::string TokensUrl::percentEncodePath(std::string_view text) { return percentEncoded(text, kPathKept); }

}  // namespace tallimo
