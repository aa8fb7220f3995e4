#pragma once
// The signed update feed: what the updater reads to learn whether a newer version exists.
//
// Format. The feed is a UTF-8 JSON document served at the configured feed address:
//
//     {"releases": [{"version": "1.4.0", "displayVersion": "1.4", "downloadPage": "https://…"}, …]}
//
//   - "version": dotted decimal numbers ("1.4.0"), compared number by number (1.10 > 1.9, and
//     1.4 equals 1.4.0); at most 8 parts of at most 9 digits each.
//   - "displayVersion" (optional): the text shown to the user; "version" when absent.
//   - "downloadPage": the https page where the user can get that version. We never download or run
//     anything from it: the user is only pointed there.
//   Other members are ignored. A release whose fields break these rules is skipped, not trusted.
//
// Signature. The feed's exact bytes are signed with Ed25519. The signature travels in a detached
// file at the feed address with ".sig" appended (so the feed address carries no query or
// fragment): the base64 text of the 64-byte signature, surrounding white space allowed. The
// public key is the base64 of the raw 32-byte key, fixed at build time. A feed whose signature
// is missing or does not verify is refused before a single byte of it is parsed.
#include <compare>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Error.h"
#include "core/platform/UrlLoader.h"

namespace tallimo {

/// A version number: its dotted parts without trailing zero parts (so 1.4 and 1.4.0 are equal).
class UpdateVersion {
public:
    /// Parses "1.10.2"; nothing for anything but 1 to 8 dot-separated runs of 1 to 9 ASCII digits.
    static std::optional<UpdateVersion> parse(std::string_view text);
    const std::vector<std::uint32_t>& parts() const { return parts_; }
    friend std::strong_ordering operator<=>(const UpdateVersion&, const UpdateVersion&) = default;
    friend bool operator==(const UpdateVersion&, const UpdateVersion&) = default;

private:
    std::vector<std::uint32_t> parts_;
};

/// One release the feed announces.
struct UpdateRelease {
    UpdateVersion version;
    std::string displayVersion;
    std::string downloadPage;
    friend bool operator==(const UpdateRelease&, const UpdateRelease&) = default;
};

/// Why the feed could not be used.
class UpdateFeedError : public Error {
public:
    enum class Case {
        notConfigured,     // no public key or no usable feed address
        transport,         // no answer (payload: the UrlError code)
        badStatus,         // an answer other than 2xx (payload: the status)
        missingSignature,  // the signature file was not found or is empty
        invalidSignature,  // the signature is malformed or does not verify
        malformedFeed,     // the signed feed is not the JSON described above
    };
    explicit UpdateFeedError(Case kind, int status = 0, std::optional<UrlError::Code> transportCode = std::nullopt)
        : case_(kind), status_(status), transportCode_(transportCode) {}
    Case kind() const { return case_; }
    int status() const { return status_; }
    std::optional<UrlError::Code> transportCode() const { return transportCode_; }
    std::string message() const override;

private:
    Case case_;
    int status_;
    std::optional<UrlError::Code> transportCode_;
};

/// A decoded feed.
struct UpdateFeed {
    /// The valid releases, in feed order.
    std::vector<UpdateRelease> releases;

    /// Decodes the feed's JSON; throws UpdateFeedError(malformedFeed) when it is not an object
    /// with a "releases" array. Invalid releases are dropped.
    static UpdateFeed decode(std::string_view bytes);
    /// The highest release above `current`, or nothing (also when `current` does not parse).
    std::optional<UpdateRelease> newestNewerThan(std::string_view current) const;
};

/// True for an absolute https address with a host, no user information, no fragment and nothing
/// but printable ASCII without spaces, quotes, angle brackets or backslashes, at most 2048 bytes.
bool isAcceptableDownloadPage(std::string_view url);

/// The raw 32-byte key from its base64 text, or nothing when the text is empty or not such a key.
std::optional<std::string> decodeUpdatePublicKey(std::string_view base64Key);

/// The largest feed and signature file accepted; larger answers fail as transport errors.
inline constexpr std::size_t kMaxUpdateFeedBytes = 256 * 1024;
inline constexpr std::size_t kMaxUpdateSignatureBytes = 1024;

/// Fetches the feed and its signature (each GET, 30 s, capped as above), verifies the signature
/// with `publicKey` (raw 32 bytes) and decodes the feed. Throws UpdateFeedError, or CancelledError
/// when `stop` was requested.
UpdateFeed fetchVerifiedUpdateFeed(UrlLoader& loader, const std::string& feedURL, std::string_view publicKey,
                                   std::stop_token stop = {});

}  // namespace tallimo
