/*
 * Decides whether an address is an https page on an expected host, or on a subdomain where the
 * caller allows it. libcurl parses the address, and any failure on the way gives false.
 */
#include "corvaneMac/providers/VerificationPage.h"

#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

namespace tallimo {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Copies the part into a string and releases curl's buffer; an absent part gives nullopt.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::string text(raw);
    curl_free(raw);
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
    const std::string text(address);
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    if (urlPart(url.get(), CURLUPART_SCHEME) != "https") return false;
    if (urlPart(url.get(), CURLUPART_USER) || urlPart(url.get(), CURLUPART_PASSWORD)) return false;
    const auto found = urlPart(url.get(), CURLUPART_HOST);
    if (!found) return false;
    const std::string actual = asciiLower(*found);
    const std::string expected = asciiLower(host);
    if (actual == expected) return true;
    // The added dot forces a label boundary: for "example.com", "login.example.com" matches but
    // "badexample.com" does not.
    return match == VerificationHostMatch::orSubdomain && actual.ends_with("." + expected);
}

}  // namespace tallimo
