/*
 * Downloads a signed list of releases, checks it and picks the release to offer. Control runs from
 * the key and address checks through two fetches to signature verification, and only then to JSON
 * decoding. Failures of the feed as a whole are thrown as typed errors, while a faulty single
 * release is just left out. Version numbers are parsed into trimmed lists of parts, so choosing
 * the newest release is a plain list comparison.
 */
#include "core/app/catalog/UpdateFeed.h"

#include <algorithm>

#include "core/platform/AppInfo.h"
#include "core/platform/Crypto.h"
#include "core/platform/Json.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"

namespace tallimo {

namespace {

constexpr std::size_t kMaxVersionParts = 8;
constexpr std::size_t kMaxVersionDigits = 9;  // fits std::uint32_t
constexpr std::size_t kMaxDisplayVersionBytes = 64;
constexpr std::size_t kMaxDownloadPageBytes = 2048;
constexpr double kFeedTimeoutSeconds = 30;

// Only `text` is folded to lower case, so `prefix` must already be in lower case or it can't
// match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// A display version is shown as plain text, but control characters and unbounded lengths have no
// business in a version label.
bool isAcceptableDisplayVersion(std::string_view text) {
    if (text.empty() || text.size() > kMaxDisplayVersionBytes) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
        // cast lets UTF-8 labels through.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

std::optional<UpdateRelease> decodeRelease(const JsonReader& entry) {
    if (!entry.isObject()) return std::nullopt;
    const auto versionText = entry.lenientString("version");
    const auto page = entry.lenientString("downloadPage");
    if (!versionText || !page) return std::nullopt;
    auto version = UpdateVersion::parse(*versionText);
    if (!version || !isAcceptableDownloadPage(*page)) return std::nullopt;
    std::string display = *versionText;
    // The version text stands in only when this member is absent. One that is present but
    // unacceptable drops the whole release instead of falling back.
    if (entry.has("displayVersion")) {
        const auto given = entry.lenientString("displayVersion");
        if (!given || !isAcceptableDisplayVersion(*given)) return std::nullopt;
        display = *given;
    }
    return UpdateRelease{std::move(*version), std::move(display), *page};
}

// Both files come from the same address so a mirror can serve them side by side; a query or a
// fragment would make "<feed>.sig" ambiguous.
bool isUsableFeedURL(std::string_view url) {
    return startsWithNoCase(url, "https://") && url.size() > 8 &&
           url.find_first_of("?# \t\r\n") == std::string_view::npos;
}

// Returns an answer of any status, leaving its meaning to the caller. Only UrlError is translated
// here; other exceptions, such as cancellation, pass through unchanged.
HttpResponse fetch(UrlLoader& loader, const std::string& url, std::size_t cap, std::stop_token stop) {
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = kFeedTimeoutSeconds;
    request.maxBodyBytes = cap;
    request.headers = {{"User-Agent", AppInfo::userAgent()}};
    try {
        return loader.send(request, std::move(stop));
    } catch (const UrlError& error) {
        throw UpdateFeedError(UpdateFeedError::Case::transport, 0, error.code());
    }
}

}  // namespace

std::optional<UpdateVersion> UpdateVersion::parse(std::string_view text) {
    UpdateVersion version;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part covers empty text as well as leading, doubled and trailing dots: in "1."
        // the second pass starts at the end of the text and finds nothing. The count is tested
        // before the push, so a ninth part is refused.
        if (part.empty() || part.size() > kMaxVersionDigits || version.parts_.size() == kMaxVersionParts)
            return std::nullopt;
        std::uint32_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            // Cannot overflow: nine digits give at most 999,999,999, which is below the 32-bit
            // limit.
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        version.parts_.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // 1.4 and 1.4.0 name the same version.
    while (version.parts_.size() > 1 && version.parts_.back() == 0) version.parts_.pop_back();
    // Trimming gives equal versions equal lists: "1.4.0" ends as {1, 4}, and "0.0" keeps one part,
    // {0}. The defaulted comparison then goes part by part, so {1, 10} is above {1, 9} and {1, 4}
    // is below {1, 4, 1}.
    return version;
}

std::string UpdateFeedError::message() const {
    switch (case_) {
        case Case::notConfigured:
            return localized("Update checks are not available in this build.");
        case Case::transport:
            return localized("The update information could not be downloaded.");
        case Case::badStatus:
            return localizedFormat("The update server answered with status %lld.", {std::int64_t{status_}});
        case Case::missingSignature:
        case Case::invalidSignature:
            return localized("The update information could not be verified.");
        case Case::malformedFeed:
            return localized("The update information could not be read.");
    }
    return localized("The update information could not be read.");
}

UpdateFeed UpdateFeed::decode(std::string_view bytes) {
    Json document;
    try {
        document = parseJson(bytes);
    } catch (const JsonDecodeError&) {
        throw UpdateFeedError(UpdateFeedError::Case::malformedFeed);
    }
    const JsonReader root(document);
    if (!root.isObject() || !root.has("releases") || !root.at("releases").isArray())
        throw UpdateFeedError(UpdateFeedError::Case::malformedFeed);
    UpdateFeed feed;
    for (const auto& entry : root.at("releases").elements()) {
        // One faulty entry doesn't cost the others, so a feed may decode to an empty list without
        // an error.
        if (auto release = decodeRelease(entry)) feed.releases.push_back(std::move(*release));
    }
    return feed;
}

std::optional<UpdateRelease> UpdateFeed::newestNewerThan(std::string_view current) const {
    const auto installed = UpdateVersion::parse(current);
    if (!installed) return std::nullopt;
    const UpdateRelease* best = nullptr;
    for (const auto& release : releases) {
        // Both comparisons are strict: the installed version is never offered again, and of two
        // entries with the same version the earlier one in the feed wins.
        if (release.version > *installed && (!best || release.version > best->version)) best = &release;
    }
    if (!best) return std::nullopt;
    return *best;
}

bool isAcceptableDownloadPage(std::string_view url) {
    if (url.size() > kMaxDownloadPageBytes || !startsWithNoCase(url, "https://")) return false;
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`' || c == '#')
            return false;
    }
    // The prefix test above guarantees these 8 bytes exist. The authority then ends at the first
    // "/" or "?", or at the end of the text.
    const auto rest = url.substr(8);
    const auto authority = rest.substr(0, rest.find_first_of("/?"));
    // No user information: "https://trusted.example@elsewhere.example" reads as the first host.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    // A bracketed IPv6 address contains colons itself, so it is kept whole. Otherwise the port is
    // cut off: "example.com:443" leaves "example.com", and ":443" leaves an empty host, which is
    // refused.
    const auto host = authority.front() == '[' ? authority : authority.substr(0, authority.find(':'));
    return !host.empty() && host.front() != '.';
}

std::optional<std::string> decodeUpdatePublicKey(std::string_view base64Key) {
    if (base64Key.empty()) return std::nullopt;
    auto raw = base64Decode(base64Key);
    // The length is checked on the decoded bytes, matching the 32 bytes that
    // fetchVerifiedUpdateFeed demands before it contacts the server.
    if (!raw || raw->size() != 32) return std::nullopt;
    return raw;
}

UpdateFeed fetchVerifiedUpdateFeed(UrlLoader& loader, const std::string& feedURL, std::string_view publicKey,
                                   std::stop_token stop) {
    if (publicKey.size() != 32 || !isUsableFeedURL(feedURL))
        throw UpdateFeedError(UpdateFeedError::Case::notConfigured);

    const auto feed = fetch(loader, feedURL, kMaxUpdateFeedBytes, stop);
    if (!feed.isSuccess()) throw UpdateFeedError(UpdateFeedError::Case::badStatus, feed.status);

    const auto signature = fetch(loader, feedURL + ".sig", kMaxUpdateSignatureBytes, stop);
    // Must come before the general status test: 404 and 410 say that the signature file isn't
    // there, whereas a 503, for example, is reported as a bad status.
    if (signature.status == 404 || signature.status == 410)
        throw UpdateFeedError(UpdateFeedError::Case::missingSignature);
    if (!signature.isSuccess()) throw UpdateFeedError(UpdateFeedError::Case::badStatus, signature.status);

    std::string_view text = signature.body;
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) throw UpdateFeedError(UpdateFeedError::Case::missingSignature);
    // A character other than white space is known to exist, so the backward search succeeds. For "
    // abc\n" the first is at 1 and the last at 3, giving length 3.
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    const auto raw = base64Decode(text);
    if (!raw || raw->size() != 64) throw UpdateFeedError(UpdateFeedError::Case::invalidSignature);
    // Checks the body exactly as received, and the same bytes are decoded below. Re-encoding or
    // trimming the body before this point would break the signature, and decoding must stay after
    // it.
    if (!ed25519Verify(publicKey, feed.body, *raw)) throw UpdateFeedError(UpdateFeedError::Case::invalidSignature);

    return UpdateFeed::decode(feed.body);
}

}  // namespace tallimo
