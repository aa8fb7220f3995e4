#pragma once
// The few address rules the tokens profile needs: whether a text is a well-formed URL reference
// (RFC 3986 characters, a valid scheme and port) and its parts, and percent-encoding of a path segment.
#include <optional>
#include <string>
#include <string_view>

namespace tallimo {

struct TokensUrl {
    std::optional<std::string> scheme;
    std::optional<std::string> host;  // as written (no user info, no port)
    std::string path;                 // percent-encoded, as written
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    /// The parts of `text`, or nothing when it is empty or not a well-formed reference.
    static std::optional<TokensUrl> parse(std::string_view text);
    /// `path` with %XX sequences decoded.
    std::string decodedPath() const;
    /// `text` with every byte outside the path-allowed set (letters, digits and
    /// "!$&'()*+,-./:=@_~") written as %XX.
    static std::string percentEncodePath(std::string_view text);
};

}  // namespace tallimo
