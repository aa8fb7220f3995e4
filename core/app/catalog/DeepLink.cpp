/*
 * Turns a link's text into a typed target and back. Parsing peels off the scheme, then the host,
 * and hands the remainder to the parser for that kind of target; a failure at any stage yields
 * nothing.
 */
#include "core/app/catalog/DeepLink.h"

#include <algorithm>

namespace tallimo {

namespace {

constexpr std::size_t kMaxDeepLinkBytes = 256;

std::string lowered(std::string_view text) {
    std::string out(text);
    // Folds ASCII letters only, so the result doesn't depend on the locale.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

}  // namespace

std::optional<DeepLink> DeepLink::parse(std::string_view url) {
    if (url.size() > kMaxDeepLinkBytes) return std::nullopt;
    constexpr std::string_view scheme = "tallimo://";
    if (url.size() < scheme.size() || lowered(url.substr(0, scheme.size())) != scheme) return std::nullopt;
    const auto rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto host = lowered(rest.substr(0, slash));
    const auto value = rest.substr(slash + 1);
    // Either form is exact: raw values and UUIDs never need escapes, queries or further segments.
    if (value.find_first_of("/?#%@:") != std::string_view::npos) return std::nullopt;

    if (host == "provider") {
        if (auto provider = usageProviderFromRaw(value)) return DeepLink{*provider};
    } else if (host == "connection") {
        if (auto id = Uuid::parse(value)) return DeepLink{*id};
    }
    return std::nullopt;
}

std::string DeepLink::url() const {
    if (const auto* provider = std::get_if<UsageProvider>(&target))
        return "tallimo://provider/" + std::string(rawValue(*provider));
    return "tallimo://connection/" + std::get<Uuid>(target).uuidString();
}

}  // namespace tallimo
