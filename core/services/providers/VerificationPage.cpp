/*
 * Decides whether an address received from elsewhere lies on an expected host, by letting libcurl
 * split it and comparing the parts rather than searching the text. The checks run from cheap to
 * costly and each can only reject; the host comparison at the end alone accepts.
 */
#include "core/services/providers/VerificationPage.h"

#include <memory>
#include <optional>
#include <string>

#include "core/platform/CurlLibrary.h"

namespace tallimo {

namespace {

// Only called once the address check below found libcurl loaded.
const CurlLibrary& curl() { return *CurlLibrary::load(); }

struct UrlDeleter {
    void operator()(CURLU* url) const { curl().url_cleanup(url); }
};

std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl().url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::string text(raw);
    // The text came from libcurl's allocator, so it is copied above and then released with
    // libcurl's own free.
    curl().free(raw);
    return text;
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

bool isVerificationPageOn(std::string_view address, std::string_view host, VerificationHostMatch match) {
    if (host.empty() || !address.starts_with("https://")) return false;
    // Without libcurl no address can be checked, so none is trusted.
    if (!CurlLibrary::load()) return false;
    const std::string text(address);
    const std::unique_ptr<CURLU, UrlDeleter> url(curl().url());
    if (!url || curl().url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    if (urlPart(url.get(), CURLUPART_SCHEME) != "https") return false;
    if (urlPart(url.get(), CURLUPART_USER) || urlPart(url.get(), CURLUPART_PASSWORD)) return false;
    const auto found = urlPart(url.get(), CURLUPART_HOST);
    if (!found) return false;
    const std::string actual = asciiLower(*found);
    const std::string expected = asciiLower(host);
    if (actual == expected) return true;
    // The added dot makes the match end on a whole label: for "example.com", "login.example.com"
    // passes and "badexample.com" does not.
    return match == VerificationHostMatch::orSubdomain && actual.ends_with("." + expected);
}

}  // namespace tallimo
