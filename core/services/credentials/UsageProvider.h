#pragma once
// The thirteen services whose usage the application shows, in the order every list follows.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallimo {

enum class UsageProvider {
    codex,
    claude,
    grok,
    antigravity,
    kimi,
    cursor,
    glm,
    minimax,
    qoder,
    deepseek,
    opencodego,
    musecode,
    commandcode,
};

inline constexpr std::array<UsageProvider, 13> kAllUsageProviders = {
    UsageProvider::codex,       UsageProvider::claude,   UsageProvider::grok,       UsageProvider::antigravity,
    UsageProvider::kimi,        UsageProvider::cursor,   UsageProvider::glm,        UsageProvider::minimax,
    UsageProvider::qoder,       UsageProvider::deepseek, UsageProvider::opencodego, UsageProvider::musecode,
    UsageProvider::commandcode,
};

/// The case whose raw value equals `raw` exactly (case-sensitive, no trimming). The one place where a
/// stored service name becomes the enumeration: everything else dispatches on the enumeration.
std::optional<UsageProvider> usageProviderFromRaw(std::string_view raw);
/// The raw value: the case name in lower case ("opencodego").
std::string_view rawValue(UsageProvider provider);
/// The user-facing name; Codex, Claude, Grok, Kimi and Cursor go through the string table.
std::string displayName(UsageProvider provider);
/// "Connect Codex" and so on, localised.
std::string connectTitle(UsageProvider provider);
/// The one-sentence description of what connecting the service shows, localised.
std::string connectDescription(UsageProvider provider);
/// True for the four services whose earliest versions kept single-account keyring items
/// (Codex, Claude, Grok, Kimi).
bool hasLegacyItems(UsageProvider provider);
/// The keyring account of the service's single-account credential record; nothing for services
/// that never had one.
std::optional<std::string_view> legacyCredentialsAccount(UsageProvider provider);

/// The services the connect sheet offers: every case whose raw value the connection record supports.
std::vector<UsageProvider> supportedProviders();

}  // namespace tallimo
